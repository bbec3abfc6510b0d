#pragma once
// What the recovery code reads of the meeting's capture in AppState, and how
// a completed upload settles a capture whose transcript had not reached the
// backend. Callers hold the AppState lock around each of these.
#include <cstdint>
#include <optional>
#include <string_view>

#include "records/app_state.hpp"

namespace briva::history {

// The capture generation when AppState's capture belongs to the meeting.
std::optional<std::uint64_t> active_capture_for_meeting(const records::AppStateInner& state, std::string_view meeting_id);

// The meeting is the current one and its capture is running, starting, or
// still has pipeline tasks.
bool capture_still_active(const records::AppStateInner& state, std::string_view meeting_id);

// For the noted capture of the meeting, when it is still the latest and has
// ended: clears the pending persistence and the capture meeting, and a
// "stt_persistence_failed" status; answers that idle status to emit.
std::optional<records::CaptureStatus> clear_persistence_failure_status(records::AppStateInner& state, std::string_view meeting_id,
                                                                       std::optional<std::uint64_t> capture_generation);

}  // namespace briva::history
