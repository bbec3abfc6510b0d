#pragma once
// The coach's screenshot: a JPEG of the primary monitor, at most 1,536
// pixels wide, as base64, taken while the program's windows are held out of
// capture (also with stealth off), so the picture never shows them.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "platform/screen_capture.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"

namespace briva::overlay {

inline constexpr std::chrono::milliseconds kScreenshotSettlePause{50};

// Owns one capture hold; dropping it posts the release and waits for it. A
// failed release is logged (WARN "capture: protection restore failed") and
// changes nothing else.
class CaptureProtectionGuard {
 public:
  CaptureProtectionGuard(std::shared_ptr<shell::App> app, std::uint64_t token) : app_(std::move(app)), token_(token) {}
  CaptureProtectionGuard(CaptureProtectionGuard&& other) noexcept : app_(std::move(other.app_)), token_(other.token_) {}
  CaptureProtectionGuard& operator=(CaptureProtectionGuard&&) = delete;
  CaptureProtectionGuard(const CaptureProtectionGuard&) = delete;
  ~CaptureProtectionGuard();

 private:
  std::shared_ptr<shell::App> app_;  // empty once moved from
  std::uint64_t token_;
};

// Blocking: the first monitor flagged primary, captured, fitted to the
// width limit, JPEG-encoded and base64-encoded; every failure logged
// under the commands target with its text.
Result<std::string> capture_primary_monitor_jpeg(platform::ScreenCapture* screen);

// The command: hold, settle for `pause`, capture on the blocking pool with
// the guard moved into the job, return its result.
shell::Task<Result<std::string>> capture_screen_base64(std::shared_ptr<shell::App> app,
                                                       std::chrono::milliseconds pause = kScreenshotSettlePause);

}  // namespace briva::overlay
