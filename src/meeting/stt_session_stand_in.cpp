/*
 * Reads a channel's frame queue to its end and keeps each item in a bounded log that a test probe
 * can show as JSON. The starter makes a fresh log per session, publishes it in the app's records
 * and spawns the reading task, which moves each item through recorded_item into the log. The task
 * and the probe may run on different threads, so each log has its own mutex and the table of
 * latest logs has another. The probe takes the table's mutex first and then a log's.
 */
#include "meeting/stt_session_stand_in.hpp"

#include <type_traits>
#include <utility>

namespace briva::meeting {

void SttItemLog::record(RecordedSttItem item) {
  std::lock_guard lock(mutex_);
  // The kind's enum value is the index, and summary() reads slots 0, 1 and 2 as frames, finalizes
  // and watermarks, so the order of Kind must match. Counting comes before the trim below, so
  // dropped items stay in the totals.
  totals_[static_cast<int>(item.kind)] += 1;
  items_.push_back(std::move(item));
  if (items_.size() > limit_) items_.pop_front();
}

void SttItemLog::mark_ended() {
  std::lock_guard lock(mutex_);
  ended_ = true;
}

std::vector<RecordedSttItem> SttItemLog::items() const {
  std::lock_guard lock(mutex_);
  // A full copy, PCM included, so the caller can read it without the lock.
  return {items_.begin(), items_.end()};
}

bool SttItemLog::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::uint64_t SttItemLog::total(RecordedSttItem::Kind kind) const {
  std::lock_guard lock(mutex_);
  return totals_[static_cast<int>(kind)];
}

nlohmann::ordered_json SttItemLog::summary() const {
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json frames = nlohmann::ordered_json::array();
  nlohmann::ordered_json order = nlohmann::ordered_json::array();
  // The lists cover only the items still kept, while the totals cover all. With a limit of 2, the
  // items frame, frame, finalize give frames_total 2, but the order is "frame", "finalize" and one
  // frame is listed.
  for (const auto& item : items_) {
    if (item.kind != RecordedSttItem::Kind::Frame) {
      order.push_back(item.kind == RecordedSttItem::Kind::Finalize ? "finalize" : "watermark");
      continue;
    }
    order.push_back("frame");
    frames.push_back({{"bytes", item.pcm.size()},
                      {"captured_at_ns", std::chrono::duration_cast<std::chrono::nanoseconds>(item.captured_at.time_since_epoch()).count()},
                      {"level", item.level},
                      {"voiced", item.voiced ? nlohmann::ordered_json(*item.voiced) : nlohmann::ordered_json(nullptr)}});
  }
  return {{"frames_total", totals_[0]},
          {"finalize_total", totals_[1]},
          {"watermark_total", totals_[2]},
          {"ended", ended_},
          {"order", std::move(order)},
          {"frames", std::move(frames)}};
}

RecordedSttItem recorded_item(audio::SttAudioItem item) {
  return std::visit(
      [](auto&& value) -> RecordedSttItem {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, audio::PcmFrame>) {
          // The PCM is moved out of the item, not copied. The fields follow the declaration order
          // of RecordedSttItem.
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

shell::Task<SttSessionResult> record_stt_items(audio::SttAudioReceiver items, std::shared_ptr<SttItemLog> log) {
  while (auto item = co_await items.async_recv()) log->record(recorded_item(std::move(*item)));
  // Reached only when the queue has run out. If an exception leaves the loop, the log stays not
  // ended.
  log->mark_ended();
  co_return std::nullopt;
}

std::shared_ptr<SttStandInRecords> stt_stand_in_records(shell::App& app) {
  static std::mutex making;
  // Held over both the lookup and the manage call; otherwise two first callers could each make
  // records, and one would log where the probe does not look.
  std::lock_guard lock(making);
  if (auto records = app.try_state<SttStandInRecords>()) return records;
  auto records = std::make_shared<SttStandInRecords>();
  app.manage(records);
  // The probe holds the records weakly, so it does not keep them alive; once they are gone it
  // returns an empty object. A channel that has had no session shows as null.
  app.add_test_probe("stt_stand_in", [weak = std::weak_ptr<SttStandInRecords>(records)]() -> shell::Json {
    shell::Json out = shell::Json::object();
    auto held = weak.lock();
    if (!held) return out;
    std::lock_guard guard(held->mutex);
    for (auto channel : audio::kSttChannels) {
      const auto& log = held->latest[audio::channel_index(channel)];
      out[std::string(audio::channel_letter(channel))] = log ? log->summary() : shell::Json(nullptr);
    }
    return out;
  });
  return records;
}

StartSttSession stand_in_session_starter(boost::asio::any_io_executor executor, std::shared_ptr<SttStandInRecords> records) {
  return [executor, records](SttSessionInputs inputs) {
    auto log = std::make_shared<SttItemLog>();
    {
      std::lock_guard lock(records->mutex);
      // Published before the task starts, so the probe can see the session from its first item,
      // and before log is moved away below. An earlier session that still runs keeps writing to
      // its own log, which the probe no longer shows.
      records->latest[audio::channel_index(inputs.channel)] = log;
    }
    return spawn_stt_session(executor, record_stt_items(std::move(inputs.items), std::move(log)));
  };
}

}  // namespace briva::meeting
