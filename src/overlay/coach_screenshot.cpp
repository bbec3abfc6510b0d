#include "overlay/coach_screenshot.hpp"

#include <exception>
#include <optional>

#include "base/base64.hpp"
#include "logging/log.hpp"
#include "overlay/screenshot_image.hpp"
#include "overlay/stealth.hpp"

namespace briva::overlay {

namespace {

constexpr std::string_view kCommandsTarget = "briva_assistant_lib::commands";

Error logged_failure(std::string_view message, std::string_view prefix, const std::string& error) {
  log::error(kCommandsTarget, std::string(message), {{"error", error}});
  return err(std::string(prefix) + error);
}

}  // namespace

CaptureProtectionGuard::~CaptureProtectionGuard() {
  if (!app_) return;
  auto released = post_protection_job<void>(*app_, [app = app_, token = token_] { return release_capture_exclusion(*app, token); });
  if (!released) log::warn(kStealthTarget, "capture: protection restore failed", {{"error", released.error()}});
}

Result<std::string> capture_primary_monitor_jpeg(platform::ScreenCapture* screen) {
  if (!screen) return logged_failure("capture_screen_base64: Monitor::all failed", "monitors enum: ", "no screen capture on this desktop");
  auto monitors = screen->monitors();
  if (!monitors) return logged_failure("capture_screen_base64: Monitor::all failed", "monitors enum: ", monitors.error());
  const platform::ScreenMonitor* primary = nullptr;
  for (const auto& monitor : *monitors) {
    if (monitor.primary) {
      primary = &monitor;
      break;
    }
  }
  if (!primary) {
    log::error(kCommandsTarget, "capture_screen_base64: no primary monitor (RDP without console?)");
    return err("no primary monitor (headless? RDP without console session?)");
  }
  auto pixels = screen->capture(primary->x, primary->y, primary->width, primary->height);
  if (!pixels) return logged_failure("capture_screen_base64: capture_image failed", "capture: ", pixels.error());
  auto fitted = fit_screenshot(*pixels);
  if (!fitted) return logged_failure("capture_screen_base64: capture_image failed", "capture: ", fitted.error());
  auto jpeg = encode_jpeg(*fitted);
  if (!jpeg) return logged_failure("capture_screen_base64: jpeg encode failed", "jpeg encode: ", jpeg.error());
  auto text = encode_base64_standard(*jpeg);
  log::info(kCommandsTarget, "capture_screen_base64: OK",
            {{"jpeg_bytes", static_cast<std::uint64_t>(jpeg->size())}, {"b64_len", static_cast<std::uint64_t>(text.size())}});
  return text;
}

shell::Task<Result<std::string>> capture_screen_base64(std::shared_ptr<shell::App> app, std::chrono::milliseconds pause) {
  auto hold = post_protection_job<std::uint64_t>(*app, [app] { return hold_capture_exclusion(*app); });
  if (!hold) co_return err(hold.error());
  // Dropped with the coroutine's frame if the command ends before the job.
  CaptureProtectionGuard guard(app, *hold);
  co_await shell::sleep_for(pause);

  auto screen = app->screen_capture();
  // The guard moves into the job, so the hold ends when the job does, on
  // every path.
  // (An optional: the pool's result must be default-constructible.)
  auto job = [screen, held = std::optional<CaptureProtectionGuard>(std::move(guard))]() mutable {
    std::optional<Result<std::string>> picture(capture_primary_monitor_jpeg(screen.get()));
    held.reset();
    return picture;
  };
  std::optional<std::string> join_error;
  std::optional<Result<std::string>> result;
  try {
    result = co_await shell::run_blocking(*app, std::move(job));
  } catch (const std::exception& e) {
    join_error = e.what();
  }
  if (join_error) co_return logged_failure("capture_screen_base64: spawn_blocking join failed", "spawn_blocking join: ", *join_error);
  co_return std::move(*result);
}

}  // namespace briva::overlay
