#pragma once
// What a meeting's recovery journal holds once replayed, and how each of
// the three record kinds ("checkpoint", "reset", "frame") is merged into it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace briva::history {

// One journal record: a JSON object with a string member "type".
using RecoveryRecord = nlohmann::json;

inline constexpr std::uint32_t kMaxRecoveryDurationSec = 14'400;

// A token with an event id, exactly as received plus "channel" set to the
// channel of the frame that carried it.
struct ConfirmedToken {
  nlohmann::json token;
  // Stream id of the frame that delivered the token. Kept in memory only:
  // compaction falls back to it when the token's own segment id does not
  // name a valid stream.
  std::string delivered_by;
};

struct RecoveryState {
  std::optional<std::string> clear_revision;
  // The shortest text of that revision a frame carried (the same instant may
  // come written longer or shorter); compaction writes this one.
  std::optional<std::string> frame_revision;
  std::map<std::string, ConfirmedToken> confirmed;            // by event id, byte order
  std::map<std::string, std::vector<nlohmann::json>> drafts;  // by stream id: the last frame's draft tail
  std::uint32_t duration_sec = 0;                             // never above 14,400
  bool capture_v2_seen = false;
  bool finish_requested = false;
};

// Exactly 32 hexadecimal digits, either case.
bool is_valid_stream_id(std::string_view text);

// Equal when both are absent, byte-identical, or both RFC 3339 date-times
// of the same instant.
bool clear_revisions_equal(const std::optional<std::string>& a, const std::optional<std::string>& b);

// JSON equality that also compares number kinds: 1 and 1.0 differ, as do
// "5" and 5; integers compare by value whatever their signedness.
bool json_strictly_equal(const nlohmann::json& a, const nlohmann::json& b);

// Merges one record. A failure may leave the state partly changed; callers
// must treat it as unusable.
Status apply_recovery_record(RecoveryState& state, const RecoveryRecord& record);

// Two states hold the same recovery content: the same revision, flags,
// duration and tokens, and the same non-empty draft tails (a stream whose
// tail is empty counts as having none). Delivering streams are not compared.
bool same_recovery_content(const RecoveryState& a, const RecoveryState& b);

}  // namespace briva::history
