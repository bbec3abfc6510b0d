/*
 * Maps each way a running channel capture can break off to an issue code, a message text and log
 * lines. The stop_for functions log and then record the stop themselves through
 * mark_capture_stopped. classify_session_end logs too, but only returns the stop it picked, so its
 * caller has to apply it. What was saved is read from the typed kind of a session error, while the
 * remaining choice searches the failure text.
 */
#include "meeting/pipeline_endings.hpp"

#include <vector>

#include "logging/log.hpp"
#include "meeting/capture_state.hpp"
#include "meeting/capture_stop.hpp"

namespace briva::meeting {

// Every value but 0 gives "K", the same split stop_for_device_loss makes. The view points at a
// string literal, so callers may keep it.
std::string_view speaker_letter(std::uint8_t channel) { return channel == 0 ? "M" : "K"; }

void stop_for_lost_audio(records::AppState& state, shell::App& app, std::string_view speaker,
                         std::optional<std::string_view> stage, const std::string& failure) {
  // A help barrier's later steps report only where they failed.
  const bool bare = stage && (*stage == "help_resampler_tail" || *stage == "help_chunk_tail" || *stage == "help_barrier");
  std::vector<log::Field> fields{{"speaker", std::string(speaker)}};
  if (!bare) fields.emplace_back("error", log::ErrorText{failure});
  if (stage) fields.emplace_back("stage", std::string(*stage));
  log::error(kPipelineTarget, "STT audio queue overflowed", std::move(fields));
  log_capture_event(log::Level::Error, issue_code::kAudioOverflow);
  mark_capture_stopped(state, app, std::string(issue_text::kAudioOverflow), std::string(issue_code::kAudioOverflow));
}

void stop_for_capture_overflow(records::AppState& state, shell::App& app, std::string_view speaker) {
  log::error(kPipelineTarget, "raw audio queue overflowed", {{"speaker", std::string(speaker)}});
  log_capture_event(log::Level::Error, issue_code::kAudioOverflow);
  mark_capture_stopped(state, app, std::string(issue_text::kAudioOverflow), std::string(issue_code::kAudioOverflow));
}

void stop_for_device_loss(records::AppState& state, shell::App& app, std::uint8_t channel) {
  // The first cause stands, so a device that vanishes after another stop does not replace its
  // code. The lock is a temporary that ends with this condition, so it is not held when
  // mark_capture_stopped gets the same state.
  if (state.lock()->capture_stopped) return;
  const auto code = channel == 0 ? issue_code::kMicDisconnected : issue_code::kLoopbackDisconnected;
  const auto text = channel == 0 ? issue_text::kMicLost : issue_text::kLoopbackLost;
  log_capture_event(log::Level::Error, code);
  mark_capture_stopped(state, app, std::string(text), std::string(code));
}

// The third flag is true on every path: any session error leaves audio unconfirmed. Plain errors
// and end-of-stream transport errors carry no saved-text flag, so they reach the last return and
// count as not persisted.
records::CaptureOutcome session_failure_flags(const SttSessionError& error) {
  if (const auto* service = std::get_if<SttServiceFailure>(&error.kind)) {
    return {service->text_persisted, true, true};
  }
  if (const auto* buffer = std::get_if<SttReconnectBufferFailure>(&error.kind)) {
    return {buffer->text_persisted, false, true};
  }
  return {false, false, true};
}

SessionEndStop classify_session_end(const SttSessionEnd& end, std::string_view speaker) {
  const log::Field who{"speaker", std::string(speaker)};
  SessionEndStop stop;
  std::string failure;
  if (const auto* failed = std::get_if<SttSessionTaskFailed>(&end)) {
    log::error(kPipelineTarget, "tone-shadow task failed while capture was running", {who, {"error", log::ErrorText{failed->text}}});
    // A failed task brings no typed error, so session_failure stays empty and the stop is picked
    // from this text alone.
    failure = failed->text;
  } else if (const auto& result = std::get<SttSessionResult>(end)) {
    log::error(kPipelineTarget, "tone-shadow session failed while capture was running",
               {who, {"error", log::ErrorText{result->full_text()}}});
    stop.session_failure = session_failure_flags(*result);
    failure = result->message;
  } else {
    log::error(kPipelineTarget, "tone-shadow session stopped while capture was running", {who});
    // Even a clean end is a stop while the capture runs. This text holds none of the words
    // searched below, so it ends as kSttPersistenceFailed with kTranscriptStopped.
    failure = "tone-shadow stopped";
  }

  // Both flags are needed. An unwrapped service failure whose text was not saved has the flags
  // {false, true, true}, skips this branch, and, as "recognition service unavailable" matches no
  // search below, becomes kSttPersistenceFailed.
  if (stop.session_failure && stop.session_failure->transcript_persisted && stop.session_failure->service_unavailable) {
    stop.issue_code = issue_code::kSttServiceUnavailable;
    stop.message = issue_text::kSttServiceUnavailable;
  } else if (failure.find("45 seconds") != std::string::npos || failure.find("buffer") != std::string::npos) {
    log_capture_event(log::Level::Error, issue_code::kAudioOverflow);
    stop.issue_code = issue_code::kAudioOverflow;
    stop.message = issue_text::kAudioOverflow;
  } else {
    log_capture_event(log::Level::Error, issue_code::kSttPersistenceFailed);
    stop.issue_code = issue_code::kSttPersistenceFailed;
    stop.message = failure.find("persistence") != std::string::npos ? issue_text::kPersistenceFailed : issue_text::kTranscriptStopped;
  }
  return stop;
}

}  // namespace briva::meeting
