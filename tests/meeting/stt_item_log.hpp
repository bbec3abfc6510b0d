#pragma once
// What a scripted session read from a pipeline's frame queue, in order, so
// tests see every item the pipeline queued.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/stt_audio_item.hpp"

namespace briva::meeting::testing {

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

class SttItemLog {
 public:
  void record(RecordedSttItem item);
  void mark_ended();
  std::vector<RecordedSttItem> items() const;
  bool ended() const;
  std::uint64_t total(RecordedSttItem::Kind kind) const;

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedSttItem> items_;
  std::uint64_t totals_[3] = {0, 0, 0};
  bool ended_ = false;
};

}  // namespace briva::meeting::testing
