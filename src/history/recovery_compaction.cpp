#include "history/recovery_compaction.hpp"

#include <map>
#include <string>
#include <utility>

#include "history/recovery_journal_format.hpp"

namespace briva::history {

namespace {

using nlohmann::json;

json revision_json(const RecoveryState& state) { return state.clear_revision ? json(*state.clear_revision) : json(nullptr); }

// A frame never comes out larger than the frames that delivered its tokens,
// so whatever the writer accepted can always be compacted: a null revision
// is left out (the reader treats a missing one as null), a revision is
// written in the shortest text a frame gave it, and each token's "channel"
// is left out, which the reader sets from the frame's.
json frame_record(const std::string& stream, const std::string& channel, const RecoveryState& state) {
  json frame{{"type", "frame"}, {"stream_id", stream}, {"channel", channel}, {"tokens", json::array()}};
  if (state.frame_revision)
    frame["clear_revision"] = *state.frame_revision;
  else if (state.clear_revision)
    frame["clear_revision"] = *state.clear_revision;
  return frame;
}

json without_channel(const json& token) {
  json written = token;
  written.erase("channel");
  return written;
}

Result<std::string> token_stream(const ConfirmedToken& confirmed) {
  const auto segment = confirmed.token.find("segment_id");
  if (segment != confirmed.token.end() && segment->is_string()) {
    const auto& text = segment->get_ref<const std::string&>();
    std::string stream = text.substr(0, text.find(':'));
    if (is_valid_stream_id(stream)) return stream;
  }
  // A segment id the backend sent in another form must not make the
  // compacted journal unreadable: the delivering frame's stream is valid.
  if (is_valid_stream_id(confirmed.delivered_by)) return confirmed.delivered_by;
  return err("missing compacted stream");
}

}  // namespace

Result<std::vector<RecoveryRecord>> compacted_records(const RecoveryState& state) try {
  std::vector<RecoveryRecord> records;
  records.push_back(json{{"type", "reset"}, {"clear_revision", revision_json(state)}});

  // (stream, channel) -> tokens in event-id order (the map's order).
  std::map<std::pair<std::string, std::string>, std::vector<const json*>> groups;
  for (const auto& [event_id, confirmed] : state.confirmed) {
    auto stream = token_stream(confirmed);
    if (!stream) return err(stream.error());
    const auto channel = confirmed.token.find("channel");
    if (channel == confirmed.token.end() || !channel->is_string()) return err("missing compacted channel");
    groups[{*stream, channel->get<std::string>()}].push_back(&confirmed.token);
  }

  for (const auto& [key, tokens] : groups) {
    const auto empty_frame = frame_record(key.first, key.second, state);
    const std::size_t base_size = empty_frame.dump().size();  // with "[]"
    json frame = empty_frame;
    std::size_t frame_size = base_size;
    for (const json* token : tokens) {
      json written = without_channel(*token);
      const std::size_t token_size = written.dump().size();
      const std::size_t grown = frame_size + token_size + (frame["tokens"].empty() ? 0 : 1);
      if (!frame["tokens"].empty() && (frame["tokens"].size() >= kCompactedTokensPerFrame || grown > kMaxRecordBytes)) {
        records.push_back(std::move(frame));
        frame = empty_frame;
        frame_size = base_size + token_size;
      } else {
        frame_size = grown;
      }
      frame["tokens"].push_back(std::move(written));
    }
    records.push_back(std::move(frame));
  }

  // Draft frames come after the confirmed ones: a confirmed frame leaves
  // its stream an empty tail, which the real tail then replaces.
  for (const auto& [stream, tail] : state.drafts) {
    if (tail.empty()) continue;
    const auto channel = tail.front().find("channel");
    if (channel == tail.front().end() || !channel->is_string()) return err("missing compacted draft channel");
    auto frame = frame_record(stream, channel->get<std::string>(), state);
    for (const auto& token : tail) frame["tokens"].push_back(without_channel(token));
    records.push_back(std::move(frame));
  }

  records.push_back(json{{"type", "checkpoint"},
                         {"duration_sec", state.duration_sec},
                         {"finish_requested", state.finish_requested},
                         {"capture_v2_seen", state.capture_v2_seen}});
  return records;
} catch (const nlohmann::json::exception& e) {
  return err(e.what());
}

}  // namespace briva::history
