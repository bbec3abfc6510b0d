#pragma once
// How a channel pipeline reports the end of its capture: the stops it
// records (log events, issue code and text through mark_capture_stopped),
// and how the end of its speech-to-text session is read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "meeting/stt_session.hpp"
#include "platform/shell/app.hpp"
#include "records/app_state.hpp"

namespace briva::meeting {

inline constexpr std::string_view kPipelineTarget = "briva_assistant_lib::commands";

// "M" for channel 0, "K" for channel 1.
std::string_view speaker_letter(std::uint8_t channel);

// A send into the frame queue failed: ERROR "STT audio queue overflowed"
// (with `error`, and `stage` when given; the later help stages carry no
// `error`), "capture_event audio_overflow", and the stop.
void stop_for_lost_audio(records::AppState& state, shell::App& app, std::string_view speaker,
                         std::optional<std::string_view> stage, const std::string& failure);

// The capture thread's packet queue overflowed.
void stop_for_capture_overflow(records::AppState& state, shell::App& app, std::string_view speaker);

// The channel's device is gone; nothing when another cause stopped the
// capture already.
void stop_for_device_loss(records::AppState& state, shell::App& app, std::uint8_t channel);

// (transcript_persisted, service_unavailable, audio_unconfirmed) of a
// session error, by its kind.
records::CaptureOutcome session_failure_flags(const SttSessionError& error);

// The stop a session's end calls for while the capture still runs.
struct SessionEndStop {
  std::string issue_code;
  std::string message;
  // The flags of a session that returned an error.
  std::optional<records::CaptureOutcome> session_failure;
};
// Logs the end and picks the stop: a persisted service failure is
// "stt_service_unavailable"; a text with "45 seconds" or "buffer" is
// "audio_overflow"; anything else "stt_persistence_failed".
SessionEndStop classify_session_end(const SttSessionEnd& end, std::string_view speaker);

}  // namespace briva::meeting
