#pragma once
// The stand-in for a channel's speech-to-text session until the relay
// session exists: it reads the frame queue to its end and records every
// item, so the capture can be watched from tests and the test control
// surface. A watermark is never acknowledged (nothing processes audio).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include "platform/shell/app.hpp"

#include "meeting/stt_session.hpp"

namespace briva::meeting {

struct RecordedSttItem {
  enum class Kind { Frame, Finalize, Watermark };
  Kind kind = Kind::Frame;
  // Frames only.
  std::vector<std::uint8_t> pcm;
  std::chrono::steady_clock::time_point captured_at{};
  std::int16_t level = 0;
  std::optional<bool> voiced;
};

// An item as the log keeps it; a watermark's ack is dropped unanswered.
RecordedSttItem recorded_item(audio::SttAudioItem item);

// What one stand-in session received, in order; the oldest entries go once
// `limit` are kept (the totals keep counting).
class SttItemLog {
 public:
  explicit SttItemLog(std::size_t limit = 65'536) : limit_(limit) {}
  void record(RecordedSttItem item);
  void mark_ended();
  std::vector<RecordedSttItem> items() const;
  bool ended() const;
  std::uint64_t total(RecordedSttItem::Kind kind) const;
  // Counts and the frames' times, sizes and flags (not the PCM) as JSON.
  nlohmann::ordered_json summary() const;

 private:
  mutable std::mutex mutex_;
  std::size_t limit_;
  std::deque<RecordedSttItem> items_;
  std::uint64_t totals_[3] = {0, 0, 0};
  bool ended_ = false;
};

// The session body: reads until every sender is gone, then ends cleanly.
shell::Task<SttSessionResult> record_stt_items(audio::SttAudioReceiver items, std::shared_ptr<SttItemLog> log);

// The logs of the stand-in sessions started last, one per channel.
struct SttStandInRecords {
  std::mutex mutex;
  std::shared_ptr<SttItemLog> latest[2];
};
// The app's records, made on first use; with the test control surface on,
// its /state shows them as the probe "stt_stand_in".
std::shared_ptr<SttStandInRecords> stt_stand_in_records(shell::App& app);

// A starter that runs the stand-in on `executor`, each session recording
// into a fresh log that becomes its channel's latest.
StartSttSession stand_in_session_starter(boost::asio::any_io_executor executor, std::shared_ptr<SttStandInRecords> records);

}  // namespace briva::meeting
