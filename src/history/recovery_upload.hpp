#pragma once
// What a journal uploads to the backend: its tokens collected and put in
// transcript order, reduced to the members the backend takes, cut into
// bounded batches, and the upload body around them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/recovery_state.hpp"

namespace briva::history {

inline constexpr std::size_t kMaxBatchTokens = 500;
inline constexpr std::size_t kMaxBatchBytes = 750'000;

// The clear revision and duration an upload states.
struct JournalSnapshot {
  std::optional<std::string> clear_revision;
  std::uint32_t duration_sec = 0;
};
JournalSnapshot journal_snapshot(const RecoveryState& state);

// Field by field, as the upload orders tokens.
struct TokenSortKey {
  std::uint64_t recording_ms = 0;
  std::string segment_group;
  std::uint64_t segment_number = 0;
  bool draft = false;  // finals sort first
  std::uint64_t event_number = 0;
  auto operator<=>(const TokenSortKey&) const = default;
};
TokenSortKey token_sort_key(const nlohmann::json& token);

// An unsigned decimal number with an optional leading "+"; anything else
// (empty, other characters, overflow) is 0.
std::uint64_t sort_number(std::string_view text);

// The confirmed tokens, plus each draft tail token whose segment id starts
// with its stream id as a final "draft:{segment_id}:{n}" token (unless that
// event id is already present), stably sorted by token_sort_key.
std::vector<nlohmann::json> collect_recovery_tokens(const RecoveryState& state);

// The stream a token belongs to: its segment id up to the first ":".
std::string token_stream(const nlohmann::json& token);

// Drops the tokens of streams listed in `closed_stream_ids` and keeps only
// the members the backend takes (no speaker members for channel "M").
std::vector<nlohmann::json> prepare_upload_tokens(const std::vector<nlohmann::json>& tokens, const nlohmann::json& closed_stream_ids);

// Batches in token order: a batch closes before a token when it holds
// kMaxBatchTokens or the compact sizes would pass kMaxBatchBytes; an empty
// batch is never closed, so an oversized token goes alone. One empty batch
// always ends the list.
std::vector<std::vector<nlohmann::json>> cut_upload_batches(std::vector<nlohmann::json> tokens);

// {duration_sec, expected_content_cleared_at, finish, tokens}.
nlohmann::json build_recovery_request(const JournalSnapshot& snapshot, const std::vector<nlohmann::json>& tokens, bool finish);

}  // namespace briva::history
