/*
 * Compares a meeting id and a capture generation with AppState to tell whether a capture is the
 * meeting's own, still in motion, or ready to be settled. The functions take the state by
 * reference and lock nothing themselves, so a check and the change that follows it are one step
 * only under the caller's lock.
 */
#include "history/capture_settlement.hpp"

namespace briva::history {

namespace {
bool capture_in_motion(const records::AppStateInner& state) {
  // Receivers that are left keep the capture in motion even after running has turned false.
  return state.capture_status.running || state.capture_busy || !state.outcome_receivers.empty();
}
}  // namespace

std::optional<std::uint64_t> active_capture_for_meeting(const records::AppStateInner& state, std::string_view meeting_id) {
  if (!state.capture_meeting_id || state.capture_meeting_id->first != meeting_id) return std::nullopt;
  return state.capture_meeting_id->second;
}

bool capture_still_active(const records::AppStateInner& state, std::string_view meeting_id) {
  return state.current_meeting_id && *state.current_meeting_id == meeting_id && capture_in_motion(state);
}

std::optional<records::CaptureStatus> clear_persistence_failure_status(records::AppStateInner& state, std::string_view meeting_id,
                                                                       std::optional<std::uint64_t> capture_generation) {
  // An absent generation is refused first, because two empty optionals compare equal and a meeting
  // without a capture would pass.
  if (!capture_generation || active_capture_for_meeting(state, meeting_id) != capture_generation) return std::nullopt;
  // If the noted capture is 4 and the state has moved on to 5, nothing is cleared.
  if (state.capture_generation != *capture_generation || capture_in_motion(state)) return std::nullopt;
  state.persistence_failed = false;
  state.capture_meeting_id.reset();
  // The flag and the capture meeting are already cleared here, so an empty answer can also mean
  // that a different status was kept.
  if (state.capture_status.issue_code != "stt_persistence_failed") return std::nullopt;
  state.capture_status = records::CaptureStatus{};
  return state.capture_status;
}

}  // namespace briva::history
