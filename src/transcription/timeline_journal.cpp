/*
 * Picks out the relay result frames worth keeping and appends each as one compact record to the
 * meeting's recovery journal. The frame is checked and the record built before the journal is
 * locked, so a frame that is not kept never takes the lock and still returns success.
 */
#include "transcription/timeline_journal.hpp"

#include <chrono>

#include "history/recovery_journal.hpp"
#include "transcription/attempt_receipts.hpp"
#include "transcription/end_reasons.hpp"

namespace briva::transcription {

std::optional<nlohmann::json> journal_frame_record(SttChannel channel, const nlohmann::json& frame) {
  if (!frame.is_object()) return std::nullopt;
  auto timeline = frame.find("timeline");
  auto stream_id = frame.find("stream_id");
  auto type = frame.find("type");
  auto cleared = frame.find("content_cleared_at");
  // Only the presence of content_cleared_at is checked, so a null value passes and is copied as it
  // is into clear_revision.
  if (timeline == frame.end() || *timeline != "capture-v2" || cleared == frame.end() || stream_id == frame.end() ||
      !stream_id->is_string() || type == frame.end() || !type->is_string())
    return std::nullopt;
  // Stays an empty array for finished and error frames, even if an error frame carries tokens of
  // its own.
  nlohmann::json tokens = nlohmann::json::array();
  if (*type == "soniox") {
    if (auto present = frame.find("tokens"); present != frame.end()) tokens = *present;
  } else if (*type == "error") {
    if (!parse_attempt_receipt(frame, std::nullopt)) return std::nullopt;
  } else if (*type != "finished") {
    return std::nullopt;
  }
  nlohmann::json record = nlohmann::json::object();
  record["channel"] = channel_letter(channel);
  record["clear_revision"] = *cleared;
  record["stream_id"] = *stream_id;
  record["tokens"] = std::move(tokens);
  record["type"] = "frame";
  return record;
}

Status parse_timeline_frame(const history::RecoveryJournalHandle& journal, SttChannel channel, const nlohmann::json& frame) {
  if (!journal) return Status{};
  const auto started = std::chrono::steady_clock::now();
  Status result{};
  if (auto record = journal_frame_record(channel, frame)) {
    auto locked = journal->lock();
    result = history::append_recovery_record(*locked, *record);
  }
  // The time covers building the record and waiting for the lock as well as the append, and a
  // failed append is timed too.
  const auto took = std::chrono::steady_clock::now() - started;
  if (took >= std::chrono::milliseconds(200)) log_recovery_phase(channel, "journal", took);
  return result;
}

}  // namespace briva::transcription
