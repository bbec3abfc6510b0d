/*
 * Turns a replayed journal into upload bodies. Tokens are collected from the confirmed map and the
 * draft tails and sorted by a key taken from their own members; they can then be filtered and
 * reduced, and cut into batches. Each step takes the previous one's token list as plain values and
 * keeps its order, so the sort in collect_recovery_tokens decides the order within and across
 * batches. build_recovery_request wraps one token list together with the revision and duration of
 * a snapshot.
 */
#include "history/recovery_upload.hpp"

#include <algorithm>
#include <charconv>
#include <set>

namespace briva::history {

namespace {

using nlohmann::json;

std::optional<std::string> text_member(const json& token, const char* name) {
  const auto it = token.find(name);
  if (it == token.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A missing, negative or fractional time counts as 0, so such a token sorts to the front instead
// of being dropped.
std::uint64_t recording_ms_of(const json& token) {
  const auto it = token.find("recording_ms");
  if (it == token.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

bool is_final(const json& token) {
  const auto it = token.find("is_final");
  return it != token.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

JournalSnapshot journal_snapshot(const RecoveryState& state) { return JournalSnapshot{state.clear_revision, state.duration_sec}; }

std::uint64_t sort_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: overflow sets the error code, while "12a" parses as 12 without an error
  // and is caught only by the end position.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

TokenSortKey token_sort_key(const json& token) {
  TokenSortKey key;
  key.recording_ms = recording_ms_of(token);
  if (const auto segment = text_member(token, "segment_id")) {
    // The segment id is split at its first colon and the event id below at its last. Segment
    // "ab:7" gives group "ab" and number 7, "ab:7:2" gives number 0 because "7:2" is no number,
    // and event "draft:ab:7:2" gives 2.
    const auto colon = segment->find(':');
    key.segment_group = segment->substr(0, colon);
    if (colon != std::string::npos) key.segment_number = sort_number(std::string_view(*segment).substr(colon + 1));
  }
  key.draft = !is_final(token);
  if (const auto event = text_member(token, "event_id")) {
    const auto colon = event->rfind(':');
    key.event_number = sort_number(colon == std::string::npos ? std::string_view(*event) : std::string_view(*event).substr(colon + 1));
  }
  return key;
}

std::vector<json> collect_recovery_tokens(const RecoveryState& state) {
  std::vector<json> tokens;
  std::set<std::string> event_ids;
  for (const auto& [event_id, confirmed] : state.confirmed) {
    tokens.push_back(confirmed.token);
    event_ids.insert(event_id);
  }
  for (const auto& [stream_id, tail] : state.drafts) {
    for (std::size_t n = 0; n < tail.size(); ++n) {
      const auto segment = text_member(tail[n], "segment_id");
      // A draft without a segment id, or with one from another stream, is left out. It still uses
      // up its index: if the second of three is skipped, the others end in ":0" and ":2".
      if (!segment || !segment->starts_with(stream_id)) continue;
      auto event_id = "draft:" + *segment + ":" + std::to_string(n);
      // Confirmed ids were inserted first, so a confirmed token wins over a draft that would get
      // the same id.
      if (!event_ids.insert(event_id).second) continue;
      json token = tail[n];
      token["event_id"] = std::move(event_id);
      // Set before the keys are computed, so a promoted draft sorts among the finals.
      token["is_final"] = true;
      tokens.push_back(std::move(token));
    }
  }
  std::vector<std::pair<TokenSortKey, json>> keyed;
  keyed.reserve(tokens.size());
  for (auto& token : tokens) keyed.emplace_back(token_sort_key(token), std::move(token));
  // Tokens with equal keys keep their collection order: confirmed ones by event id, then drafts by
  // stream and position.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<json> sorted;
  sorted.reserve(keyed.size());
  for (auto& [key, token] : keyed) sorted.push_back(std::move(token));
  return sorted;
}

std::string token_stream(const json& token) {
  const auto segment = text_member(token, "segment_id");
  if (!segment) return {};
  return segment->substr(0, segment->find(':'));
}

std::vector<json> prepare_upload_tokens(const std::vector<json>& tokens, const json& closed_stream_ids) {
  std::set<std::string> closed;
  // Anything but an array closes no stream, and entries that are not strings are ignored. Matching
  // is exact, including letter case.
  if (closed_stream_ids.is_array()) {
    for (const auto& id : closed_stream_ids)
      if (id.is_string()) closed.insert(id.get<std::string>());
  }
  static const char* const kMembers[] = {"channel", "event_id", "segment_id", "recording_ms", "text", "is_final", "speaker", "speaker_number"};
  std::vector<json> upload;
  for (const auto& token : tokens) {
    if (closed.contains(token_stream(token))) continue;
    json reduced = json::object();
    for (const char* name : kMembers) {
      if (const auto it = token.find(name); it != token.end()) reduced[name] = *it;
    }
    if (reduced.value("channel", json()) == "M") {
      reduced.erase("speaker");
      reduced.erase("speaker_number");
    }
    upload.push_back(std::move(reduced));
  }
  return upload;
}

std::vector<std::vector<json>> cut_upload_batches(std::vector<json> tokens) {
  std::vector<std::vector<json>> batches;
  std::vector<json> batch;
  std::size_t bytes = 0;
  for (auto& token : tokens) {
    const std::size_t size = token.dump().size();
    // A batch that lands exactly on 750,000 bytes is still allowed. The count covers the tokens
    // alone, without separators or the body around them. 1,001 small tokens give batches of 500,
    // 500 and 1, then the empty one.
    if (!batch.empty() && (batch.size() >= kMaxBatchTokens || bytes + size > kMaxBatchBytes)) {
      batches.push_back(std::move(batch));
      batch.clear();
      bytes = 0;
    }
    batch.push_back(std::move(token));
    bytes += size;
  }
  if (!batch.empty()) batches.push_back(std::move(batch));
  // Added even when there are no tokens, so the result is never an empty list.
  batches.emplace_back();
  return batches;
}

json build_recovery_request(const JournalSnapshot& snapshot, const std::vector<json>& tokens, bool finish) {
  json body = json::object();
  // The member is always present; null states that the journal holds no clear revision.
  body["expected_content_cleared_at"] = snapshot.clear_revision ? json(*snapshot.clear_revision) : json(nullptr);
  body["duration_sec"] = std::min(snapshot.duration_sec, kMaxRecoveryDurationSec);
  body["tokens"] = json(tokens);
  body["finish"] = finish;
  return body;
}

}  // namespace briva::history
