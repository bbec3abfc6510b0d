#pragma once
// The canonical form of a replayed journal: the records that, replayed from
// a fresh state, give the same recovery content.
#include <vector>

#include "base/result.hpp"
#include "history/recovery_state.hpp"

namespace briva::history {

// Confirmed tokens go out in one "frame" per run of at most this many.
inline constexpr std::size_t kCompactedTokensPerFrame = 64;

// In order: a "reset" with the state's clear revision; the confirmed tokens
// grouped by (stream, channel) in byte order, each group in event-id order,
// cut into frames of at most 64 tokens that also stay within the record
// size limit; one frame per non-empty draft tail; a closing "checkpoint".
// Frames leave out a null clear revision and the tokens' "channel" (the
// reader restores both), so no frame outgrows the one that delivered it.
// A token's stream is its segment id up to the first ":"; when that is not
// a valid stream id, the stream of the frame that delivered the token.
Result<std::vector<RecoveryRecord>> compacted_records(const RecoveryState& state);

}  // namespace briva::history
