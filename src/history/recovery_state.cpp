/*
 * Merges journal records one at a time into a RecoveryState and compares two such states. A
 * checkpoint only raises the duration or switches flags on, a reset empties the tokens and
 * installs a clear revision, and a frame adds confirmed tokens and replaces its stream's draft
 * tail. Records must be applied in journal order, because a frame is checked against the revision
 * and the confirmed tokens left by those before it. Tokens are compared with json_strictly_equal
 * both while merging and when whole states are compared.
 */
#include "history/recovery_state.hpp"

#include <algorithm>

#include "history/rfc3339_instant.hpp"

namespace briva::history {

namespace {

using nlohmann::json;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A JSON integer that is not negative (a float such as 12.0 is not one).
std::optional<std::uint64_t> non_negative_integer(const json& value) {
  // Unsigned is tested first because is_number_integer also accepts unsigned values; one above
  // INT64_MAX read as signed would come out negative and be refused.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto signed_value = value.get<std::int64_t>();
    if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
  }
  return std::nullopt;
}

// The cap is applied in 64 bits before narrowing: 4,294,967,297 s becomes 14,400, where a plain
// cast to 32 bits would give 1.
std::uint32_t capped_duration(std::uint64_t seconds) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(seconds, kMaxRecoveryDurationSec));
}

// Null means the member is absent; a member holding JSON null still gives a pointer. The pointer
// reaches into the object and must not outlive it.
const json* member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> optional_text(const json* value) {
  if (value != nullptr && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

// Values only move forward: a false flag, a lower duration or a member of the wrong type is
// ignored without failing the replay. With 120 s held, a checkpoint of 90 s leaves 120.
void apply_checkpoint(RecoveryState& state, const json& record) {
  if (const auto* seen = member(record, "capture_v2_seen"); seen != nullptr && seen->is_boolean() && seen->get<bool>())
    state.capture_v2_seen = true;
  if (const auto* duration = member(record, "duration_sec"); duration != nullptr) {
    if (const auto seconds = non_negative_integer(*duration))
      state.duration_sec = std::max(state.duration_sec, capped_duration(*seconds));
  }
  if (const auto* finish = member(record, "finish_requested"); finish != nullptr && finish->is_boolean() && finish->get<bool>())
    state.finish_requested = true;
}

// The duration is left alone, so recorded time survives a clear. A reset without a text revision
// leaves none, and the next frame may then bring in its own.
void apply_reset(RecoveryState& state, const json& record) {
  state.clear_revision = optional_text(member(record, "clear_revision"));
  state.frame_revision.reset();
  state.confirmed.clear();
  state.drafts.clear();
  state.capture_v2_seen = false;
  state.finish_requested = false;
}

// A token refused here is skipped by apply_frame without failing the frame, before it can affect
// the duration, the confirmed tokens or the drafts.
bool kept_token_text(const json& token) {
  const auto* text = member(token, "text");
  if (text == nullptr || !text->is_string()) return false;
  const auto& value = text->get_ref<const std::string&>();
  return !value.empty() && value != "<fin>" && value != "<end>";
}

Status apply_frame(RecoveryState& state, const json& record) {
  const auto* stream = member(record, "stream_id");
  if (stream == nullptr || !stream->is_string()) return err("missing recovery stream");
  const auto& stream_id = stream->get_ref<const std::string&>();
  if (!is_valid_stream_id(stream_id)) return err("invalid recovery stream");

  auto revision = optional_text(member(record, "clear_revision"));
  // Only a frame that finds neither a revision nor the flag may choose the revision. The flag
  // matters when the revision is absent: after one frame without a revision, a later frame that
  // has one fails instead of being adopted.
  if (state.clear_revision || state.capture_v2_seen) {
    if (!clear_revisions_equal(state.clear_revision, revision)) return err("transcript was cleared while recovering");
  } else {
    state.clear_revision = revision;
  }
  // For one instant, "2025-03-07T09:05:00Z" (20 characters) replaces "2025-03-07T09:05:00+00:00"
  // (25), and the longer text never replaces the shorter.
  if (revision && (!state.frame_revision || revision->size() < state.frame_revision->size())) state.frame_revision = std::move(revision);
  state.capture_v2_seen = true;

  const auto* channel = member(record, "channel");
  if (channel == nullptr || !channel->is_string() || (channel->get_ref<const std::string&>() != "M" && channel->get_ref<const std::string&>() != "K"))
    return err("invalid recovery channel");
  const auto* tokens = member(record, "tokens");
  if (tokens == nullptr || !tokens->is_array()) return err("invalid recovery tokens");

  std::vector<json> drafts;
  for (const auto& element : *tokens) {
    if (!element.is_object() || !kept_token_text(element)) continue;
    json token = element;
    // The frame's channel is written before the comparison with a known event, so the same event
    // id arriving under "M" and later under "K" is a conflict.
    token["channel"] = *channel;
    if (const auto* recording = member(token, "recording_ms"); recording != nullptr) {
      if (const auto ms = non_negative_integer(*recording)) {
        // Rounds up: 12,001 ms counts as 13 s and 12,000 ms as 12 s. Dividing first avoids the
        // overflow that adding 999 could cause near the top of the range.
        const std::uint64_t seconds = *ms / 1000 + (*ms % 1000 != 0 ? 1 : 0);
        state.duration_sec = std::max(state.duration_sec, capped_duration(seconds));
      }
    }
    const auto event_id = optional_text(member(token, "event_id"));
    if (!event_id || event_id->empty()) {
      drafts.push_back(std::move(token));
      continue;
    }
    const auto known = state.confirmed.find(*event_id);
    // A repeat of a known event must be identical. The first copy then stays, together with the
    // stream that first delivered it.
    if (known == state.confirmed.end()) {
      state.confirmed.emplace(*event_id, ConfirmedToken{std::move(token), stream_id});
    } else if (!json_strictly_equal(known->second.token, token)) {
      return err("conflicting recovery event");
    }
  }
  // Replaces the stream's tail instead of appending to it. A frame without drafts stores an empty
  // tail, which drops the earlier drafts.
  state.drafts[stream_id] = std::move(drafts);
  return {};
}

bool same_draft_tails(const RecoveryState& a, const RecoveryState& b) {
  auto non_empty = [](const RecoveryState& state) {
    std::vector<std::pair<std::string, const std::vector<json>*>> tails;
    for (const auto& [stream, tail] : state.drafts)
      if (!tail.empty()) tails.emplace_back(stream, &tail);
    return tails;
  };
  // Both maps iterate in stream id order, so once empty tails are gone the two lists can be
  // compared position by position.
  const auto left = non_empty(a);
  const auto right = non_empty(b);
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i].first != right[i].first || left[i].second->size() != right[i].second->size()) return false;
    for (std::size_t j = 0; j < left[i].second->size(); ++j)
      if (!json_strictly_equal((*left[i].second)[j], (*right[i].second)[j])) return false;
  }
  return true;
}

}  // namespace

bool is_valid_stream_id(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), is_hex_digit);
}

bool clear_revisions_equal(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  if (*a == *b) return true;
  // Only texts that differ are parsed, so two identical texts match even if they are not dates,
  // while differing texts match only if both parse.
  const auto left = parse_rfc3339(*a);
  const auto right = parse_rfc3339(*b);
  return left && right && *left == *right;
}

bool json_strictly_equal(const json& a, const json& b) {
  const bool a_integer = a.is_number_integer();  // signed or unsigned
  const bool b_integer = b.is_number_integer();
  if (a.is_number() && b.is_number()) {
    if (a_integer != b_integer) return false;
    if (!a_integer) return a.get<double>() == b.get<double>();
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    // At least one is signed: equal only when both fit the same signed value.
    const auto as_signed = [](const json& v) -> std::optional<std::int64_t> {
      if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // An unsigned value beyond the signed range can equal no signed one. A plain cast would
        // turn 18,446,744,073,709,551,615 into -1 and report a false match.
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
      }
      return v.get<std::int64_t>();
    };
    const auto left = as_signed(a);
    const auto right = as_signed(b);
    return left && right && *left == *right;
  }
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !json_strictly_equal(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!json_strictly_equal(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

Status apply_recovery_record(RecoveryState& state, const RecoveryRecord& record) {
  const json* type = record.is_object() ? member(record, "type") : nullptr;
  if (type == nullptr || !type->is_string()) return err("invalid recovery record type");
  const auto& kind = type->get_ref<const std::string&>();
  if (kind == "checkpoint") {
    apply_checkpoint(state, record);
    return {};
  }
  if (kind == "reset") {
    apply_reset(state, record);
    return {};
  }
  if (kind == "frame") return apply_frame(state, record);
  return err("invalid recovery record type");
}

bool same_recovery_content(const RecoveryState& a, const RecoveryState& b) {
  // The revision is compared as text here, so two spellings of one instant count as different. The
  // size check also keeps the paired walk below within both maps.
  if (a.clear_revision != b.clear_revision || a.duration_sec != b.duration_sec || a.capture_v2_seen != b.capture_v2_seen ||
      a.finish_requested != b.finish_requested || a.confirmed.size() != b.confirmed.size())
    return false;
  for (auto left = a.confirmed.begin(), right = b.confirmed.begin(); left != a.confirmed.end(); ++left, ++right)
    if (left->first != right->first || !json_strictly_equal(left->second.token, right->second.token)) return false;
  return same_draft_tails(a, b);
}

}  // namespace briva::history
