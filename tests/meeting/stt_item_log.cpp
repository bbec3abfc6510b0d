/*
 * Keeps what a scripted session read from its frame queue behind one mutex. A queue item is first
 * flattened by recorded_item, then record() counts it by kind and appends it, so a test can read
 * copies on its own thread while the session goes on writing.
 */
#include "stt_item_log.hpp"

#include <type_traits>
#include <utility>
#include <variant>

namespace briva::meeting::testing {

void SttItemLog::record(RecordedSttItem item) {
  std::lock_guard lock(mutex_);
  // The enum value is the index, so totals_ needs one slot per Kind: a fourth kind would write
  // past its three.
  totals_[static_cast<int>(item.kind)] += 1;
  items_.push_back(std::move(item));
}

void SttItemLog::mark_ended() {
  std::lock_guard lock(mutex_);
  ended_ = true;
}

std::vector<RecordedSttItem> SttItemLog::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

bool SttItemLog::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::uint64_t SttItemLog::total(RecordedSttItem::Kind kind) const {
  std::lock_guard lock(mutex_);
  return totals_[static_cast<int>(kind)];
}

RecordedSttItem recorded_item(audio::SttAudioItem item) {
  return std::visit(
      [](auto&& value) -> RecordedSttItem {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, audio::PcmFrame>) {
          return RecordedSttItem{RecordedSttItem::Kind::Frame, std::move(value.pcm), value.captured_at, value.level, value.voiced};
        } else if constexpr (std::is_same_v<T, audio::SttFinalize>) {
          return RecordedSttItem{RecordedSttItem::Kind::Finalize};
        } else {
          // Dropping the ack tells the waiter it was not acknowledged.
          return RecordedSttItem{RecordedSttItem::Kind::Watermark};
        }
      },
      std::move(item));
}

}  // namespace briva::meeting::testing
