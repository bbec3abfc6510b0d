/*
 * Keeps the capture fields of AppState consistent from one capture to the next. A start raises the
 * generation, a stop notes the bound meeting under the current one, and work that finishes later
 * passes its generation back in, so results of a superseded capture are dropped. The outcomes of a
 * stop are collected, folded into two flags and turned into the final status.
 */
#include "meeting/capture_state.hpp"

#include <fmt/format.h>

namespace briva::meeting {

namespace {
constexpr std::string_view kCommandsTarget = "briva_assistant_lib::commands";
}  // namespace

namespace issue_text {
std::string mic_start_failed(std::string_view device_error) { return fmt::format("микрофон не запустился: {}", device_error); }
std::string duration_limit(std::uint64_t cap_seconds) {
  // Integer division drops the rest: 5400 s gives 90 minutes, 119 s gives 1.
  return fmt::format("Достигнут лимит длительности ({} мин). Запись остановлена.", cap_seconds / 60);
}
}  // namespace issue_text

void log_capture_event(log::Level level, std::string_view code) {
  log::emit(level, kCommandsTarget, fmt::format("capture_event {}", code));
}

std::uint64_t begin_capture_generation(records::AppStateInner& state) {
  ++state.capture_generation;
  state.capture_meeting_id.reset();
  state.capture_stopped = false;
  state.persistence_failed = false;
  state.finish_accepted = false;
  state.started_channels = 0;
  state.reconnecting_channels = 0;
  // The mask object is kept and only its value reset, because others may hold the same pointer.
  if (state.channel_activity.capture_ready) state.channel_activity.capture_ready->store(0);
  if (state.channel_activity.stt_ready) state.channel_activity.stt_ready->store(0);
  state.capture_status = records::CaptureStatus{};
  return state.capture_generation;
}

std::uint64_t begin_capture_stop(records::AppStateInner& state) {
  state.capture_busy = true;
  // An existing note is kept, so a repeated stop does not rebind the audio to another meeting.
  // With no current meeting nothing is noted.
  if (!state.capture_meeting_id && state.current_meeting_id) {
    state.capture_meeting_id.emplace(*state.current_meeting_id, state.capture_generation);
  }
  return state.capture_generation;
}

std::optional<std::string> capture_meeting_for_generation(const records::AppStateInner& state, std::uint64_t generation) {
  // The generation must be current and the note must match both it and the bound meeting. With
  // meeting A noted under 7, asking for 7 yields A; once a new capture raises the count to 8,
  // asking for 7 yields nothing.
  if (generation != state.capture_generation || !state.current_meeting_id || !state.capture_meeting_id) return std::nullopt;
  const auto& [meeting_id, noted_generation] = *state.capture_meeting_id;
  if (meeting_id != *state.current_meeting_id || noted_generation != generation) return std::nullopt;
  return state.current_meeting_id;
}

shell::Task<std::vector<std::optional<records::CaptureOutcome>>> collect_capture_outcomes(
    std::vector<OneShotReceiver<records::CaptureOutcome>> receivers) {
  std::vector<std::optional<records::CaptureOutcome>> outcomes;
  outcomes.reserve(receivers.size());
  // Waiting one after another keeps the outcomes in the order of the receivers.
  for (auto& receiver : receivers) outcomes.push_back(co_await receiver.async_wait());
  co_return outcomes;
}

FoldedOutcomes fold_capture_outcomes(const std::vector<std::optional<records::CaptureOutcome>>& outcomes) {
  FoldedOutcomes folded;
  for (const auto& outcome : outcomes) {
    // One missing or unsaved outcome is enough to lose persisted: a saved one plus a nullopt gives
    // false. An empty list leaves it true, as nothing was left to save.
    folded.persisted = folded.persisted && outcome && outcome->transcript_persisted;
    folded.service_unavailable = folded.service_unavailable || (outcome && outcome->service_unavailable);
  }
  return folded;
}

void apply_stopped_status(records::CaptureStatus& status, bool service_unavailable) {
  // Read before the fields below are rewritten, so a service failure stored earlier survives a
  // stop that reports none itself.
  const bool service_failed = service_unavailable || status.issue_code == issue_code::kSttServiceUnavailable;
  status.running = false;
  status.mic_ok = false;
  status.loopback_ok = false;
  if (service_failed) {
    status.issue_code = std::string(issue_code::kSttServiceUnavailable);
    status.error = std::string(issue_text::kSttServiceUnavailable);
  } else {
    status.issue_code.reset();
    status.error.reset();
  }
}

std::optional<records::CaptureStatus> stop_status_for_generation(records::AppStateInner& state, std::uint64_t generation,
                                                                 bool persisted, bool service_unavailable,
                                                                 bool keep_service_status) {
  if (generation != state.capture_generation) return std::nullopt;
  state.capture_busy = false;
  state.persistence_failed = !persisted;
  if (persisted) {
    // The note is dropped only once the transcript is saved; in the other branches it stays, so
    // the meeting can still be found by its generation.
    state.capture_meeting_id.reset();
    apply_stopped_status(state.capture_status, service_unavailable);
  } else if (keep_service_status) {
    apply_stopped_status(state.capture_status, service_unavailable);
  } else {
    state.capture_status.error = std::string(issue_text::kPersistenceFailed);
    state.capture_status.issue_code = std::string(issue_code::kSttPersistenceFailed);
  }
  return state.capture_status;
}

std::optional<records::CaptureStatus> capture_issue_for_generation(records::AppStateInner& state, std::uint64_t generation) {
  if (generation != state.capture_generation) return std::nullopt;
  // Returns before stop_status_for_generation, which would replace the overflow's text and code
  // with the persistence ones.
  if (state.capture_status.issue_code == issue_code::kAudioOverflow) {
    state.persistence_failed = true;
    state.capture_busy = false;
    return state.capture_status;
  }
  return stop_status_for_generation(state, generation, false, false, false);
}

}  // namespace briva::meeting
