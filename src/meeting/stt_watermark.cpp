/*
 * Sends a help barrier to each channel pipeline that is up, then waits in two steps: first for
 * each to say whether someone speaks, then for the acknowledgements. The speech answers choose how
 * long the second step may last. Both steps wait on a list of one-shot receivers against a shared
 * deadline, and looking at a receiver takes nothing from it, so the values are read afterwards.
 * Refused, late and dropped replies all end up in the report instead of being thrown.
 */
#include "meeting/stt_watermark.hpp"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "logging/log.hpp"

namespace briva::meeting {
namespace {

constexpr std::string_view kSttWatermarkCommandsTarget = "briva_assistant_lib::commands";

template <class T>
shell::Task<void> answered(const OneShotReceiver<T>* receiver) {
  // Waits for readiness without taking the value, which is left for a later wait(). The receiver
  // is held by pointer and must outlive this task.
  co_await receiver->async_ready();
}

// Waits until the receiver has its answer or its sender is gone, but not
// past `deadline`. False when the deadline came first.
template <class T>
shell::Task<bool> settled_by(const OneShotReceiver<T>& receiver, Instant deadline, const TaskClock& clock) {
  using boost::asio::experimental::awaitable_operators::operator||;
  if (receiver.ready()) co_return true;
  const Duration left = deadline - clock.now();
  // With no time left there is still one look, so an answer that is already there counts even
  // after the deadline.
  if (left <= Duration::zero()) co_return receiver.ready();
  auto reply = answered(&receiver);
  auto timer = clock.sleep_for(left);
  const auto first = co_await (std::move(reply) || std::move(timer));
  // Index 0 is the reply. The second look catches an answer that came in just as the timer won.
  co_return first.index() == 0 || receiver.ready();
}

// Every receiver settled by `deadline`?
template <class T>
shell::Task<bool> all_settled_by(const std::vector<OneShotReceiver<T>>& receivers, Instant deadline, const TaskClock& clock) {
  // Waiting one after another costs no extra time, because the deadline is a fixed instant rather
  // than a span for each receiver. An empty list is settled at once.
  for (const auto& receiver : receivers)
    if (!co_await settled_by(receiver, deadline, clock)) co_return false;
  co_return true;
}

}  // namespace

shell::Task<WatermarkReport> wait_for_stt_watermark(std::shared_ptr<records::AppState> state, TaskClock clock) {
  const Instant started = clock.now();
  std::vector<Sender<records::HelpBarrier>> pipelines;
  {
    auto inner = state->lock();
    const auto& status = inner->capture_status;
    // The senders are copied under the lock, so the sending and waiting below run without it.
    if (status.mic_ok && inner->pipeline_commands[0]) pipelines.push_back(*inner->pipeline_commands[0]);
    if (status.loopback_ok && inner->pipeline_commands[1]) pipelines.push_back(*inner->pipeline_commands[1]);
  }
  WatermarkReport report;
  // Counted before sending, so a pipeline that refuses its barrier is still included.
  report.channel_count = pipelines.size();

  bool delivered_all = true;
  std::vector<OneShotReceiver<bool>> speech_replies;
  std::vector<OneShotReceiver<std::monostate>> acks;
  for (auto& pipeline : pipelines) {
    auto [speech_tx, speech_rx] = make_oneshot<bool>();
    auto [ack_tx, ack_rx] = make_oneshot<std::monostate>();
    // A refused barrier is dropped with both senders: nothing to wait for.
    if (pipeline.try_send(records::HelpBarrier{std::move(speech_tx), std::move(ack_tx)})) {
      delivered_all = false;
      continue;
    }
    speech_replies.push_back(std::move(speech_rx));
    acks.push_back(std::move(ack_rx));
  }
  // The copied senders are dropped here so that the waits below do not hold on to the pipelines'
  // command queues.
  pipelines.clear();

  const bool replied_in_time = co_await all_settled_by(speech_replies, clock.now() + kSpeechReplyWait, clock);
  report.speech_active = !replied_in_time;
  for (auto& reply : speech_replies) {
    // wait() is meant for a settled receiver. One that is still open has already made
    // speech_active true through replied_in_time.
    if (!reply.ready()) continue;
    // A pipeline that let the barrier go without an answer counts as speech.
    const auto said = reply.wait();
    if (!said || *said) report.speech_active = true;
  }
  const Duration soft = report.speech_active ? Duration(kSpeechAckWait) : Duration(kQuietAckWait);
  report.soft_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(soft).count());

  // Counted from the start of the call, not from the end of the speech step. If quiet answers took
  // 40 ms, about 10 ms of the 50 remain; if the answers ran out their 50 ms, about 100 ms of the
  // 150 remain.
  bool all_arrived = co_await all_settled_by(acks, started + soft, clock);
  // Only speech earns the extension to 500 ms, also counted from the start. soft_ms still reports
  // 150 then.
  if (!all_arrived && report.speech_active) all_arrived = co_await all_settled_by(acks, started + kLongestAckWait, clock);
  // The values are read only when all have arrived, as wait() could otherwise block. In the loop
  // wait() stands left of the &&, so each ack is read even after a dropped one.
  bool none_dropped = true;
  if (all_arrived)
    for (auto& ack : acks) none_dropped = ack.wait().has_value() && none_dropped;
  // With no pipeline running, nothing is sent or awaited and all three parts stay true, so the
  // report says all_acked with a channel_count of 0.
  report.all_acked = delivered_all && all_arrived && none_dropped;
  report.elapsed_ms = elapsed_ms(started, clock.now());

  log::info(kSttWatermarkCommandsTarget, "stt_phase help_watermark",
            {{"elapsed_ms", report.elapsed_ms},
             {"channel_count", static_cast<std::uint64_t>(report.channel_count)},
             {"speech_active", report.speech_active},
             {"soft_ms", report.soft_ms},
             {"all_acked", report.all_acked}});
  co_return report;
}

}  // namespace briva::meeting
