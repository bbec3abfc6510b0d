#pragma once
// Every result of the capture-v2 timeline goes into the meeting's
// encrypted recovery journal, so a meeting can be finished from it after a
// crash or a lost acknowledgement.
#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "history/recovery_registry.hpp"
#include "transcription/stt_channel.hpp"

namespace briva::transcription {

// The "frame" record of a result frame, when it is one the journal keeps:
// a "soniox" or "finished" frame, or an "error" frame that proves its
// transcript was saved, on the capture-v2 timeline with a string
// `stream_id` and a `content_cleared_at` key.
std::optional<nlohmann::json> journal_frame_record(SttChannel channel, const nlohmann::json& frame);

// Appends that record under the journal's lock (nothing without a journal
// or a record); the append's error is returned. A slow append is logged
// as the "journal" phase.
Status parse_timeline_frame(const history::RecoveryJournalHandle& journal, SttChannel channel, const nlohmann::json& frame);

}  // namespace briva::transcription
