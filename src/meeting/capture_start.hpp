#pragma once
// The start_capture command's body, `capture_meeting`: settles what the
// previous capture left, starts the microphone and then the system-audio
// capture thread, one pipeline task per channel, the shutdown fan-out, the
// capture transport task and the duration cap, and replies the status.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/oneshot.hpp"
#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"
#include "records/app_state.hpp"

namespace briva::meeting {

inline constexpr std::string_view kMeetingNotCreatedText = "Встреча ещё не создана";
inline constexpr std::string_view kStoppedWhileStartingText = "Аудиозахват остановился во время запуска";
inline constexpr std::uint64_t kMaxRecordingOffsetMs = 86'400'000;

// The command's arguments; each may be absent.
struct CaptureStartRequest {
  std::optional<std::string> mic_name;
  std::optional<std::string> loopback_name;
  std::optional<std::uint64_t> cap_seconds;
  std::optional<std::uint64_t> recording_offset_ms;
};

shell::Task<Result<records::CaptureStatus>> capture_meeting(std::shared_ptr<shell::App> app,
                                                            std::shared_ptr<records::AppState> state,
                                                            CaptureStartRequest request);

// Once the capture's shutdown fires or its sender is dropped, fires both
// pipelines' shutdowns.
shell::Task<void> shutdown_fan_out_task(OneShotReceiver<bool> capture_shutdown, OneShotSender<bool> m_shutdown,
                                        OneShotSender<bool> k_shutdown);

}  // namespace briva::meeting
