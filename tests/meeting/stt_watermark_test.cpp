// The watermark before a coach request on a manual clock: what each
// pipeline says about speech decides how long the command waits for the
// sessions' acknowledgements, and anything not acknowledged makes it false.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "manual_task_clock.hpp"
#include "meeting/stt_watermark.hpp"
#include "support/test_shell.hpp"

namespace briva::meeting {
namespace {

using namespace std::chrono_literals;
using ::briva::testing::wait_until;
using testing::ManualTaskClock;

// The command runs on runner_'s thread while the test thread plays the pipelines: it takes each
// barrier, answers speech_reply and ack, and moves the manual clock.
class Watermark : public ::testing::Test {
 protected:
  void SetUp() override {
    runner_ = std::thread([this] { io_.run(); });
  }
  // Clearing the barriers drops the senders still unanswered. The guard must go before the join,
  // because run() does not return while the guard counts as work.
  void TearDown() override {
    barriers_.clear();
    guard_.reset();
    runner_.join();
  }

  // A running capture whose pipelines' command channels the test reads.
  void capture(bool mic_ok, bool loopback_ok) {
    auto inner = state_->lock();
    inner->capture_status = records::CaptureStatus{true, mic_ok, loopback_ok, std::nullopt, std::nullopt};
    // Both channels get a queue whatever their flags say, so a report's channel_count follows the
    // flags: capture(true, false) must give 1.
    for (int channel = 0; channel < 2; ++channel) {
      auto [tx, rx] = make_channel<records::HelpBarrier>(4);
      inner->pipeline_commands[channel] = std::move(tx);
      commands_[channel].emplace(std::move(rx));
    }
  }
  // Four barriers nobody serves fill the channel's queue.
  void fill_queue(int channel) {
    // Copying the sender limits the state's lock to this one statement.
    auto sender = *state_->lock()->pipeline_commands[channel];
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(sender.try_send(records::HelpBarrier{}).has_value());
  }
  std::future<WatermarkReport> start() {
    auto promise = std::make_shared<std::promise<WatermarkReport>>();
    auto future = promise->get_future();
    // The handler shares ownership of the promise because it may run on the io_ thread after
    // start() has returned.
    boost::asio::co_spawn(io_, wait_for_stt_watermark(state_, clock_->clock()), [promise](std::exception_ptr, WatermarkReport report) {
      promise->set_value(report);
    });
    return future;
  }
  // The barrier the command sent to `channel`, once it is there.
  records::HelpBarrier& take(int channel) {
    std::optional<records::HelpBarrier> barrier;
    EXPECT_TRUE(wait_until([&] { return (barrier = commands_[channel]->try_recv()).has_value(); }));
    // A deque keeps references to its elements valid on push_back, so a barrier from one take()
    // stays usable after the next. Storing it also keeps its ack sender alive, which leaves the
    // ack pending instead of dropped.
    barriers_.push_back(std::move(*barrier));
    return barriers_.back();
  }
  // Moves the clock to `at` after the command's start, once it sleeps again.
  void advance_to(std::chrono::milliseconds at, std::size_t sleeps) {
    // Counts every sleep begun so far, not those waiting now, so a test that advances twice passes
    // 1 and then 2.
    ASSERT_TRUE(wait_until([&] { return clock_->sleeps_begun() >= sleeps; }));
    // The target is absolute, counted from Instant{}: after advance_to(50ms), advance_to(200ms)
    // moves the clock by 150 ms.
    clock_->advance(at - (clock_->now() - Instant{}));
  }
  static WatermarkReport report(std::future<WatermarkReport>& future) {
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  }

  boost::asio::io_context io_;
  // Without the guard run() could return before the first start() gives it work.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_{io_.get_executor()};
  std::thread runner_;
  std::shared_ptr<records::AppState> state_ = std::make_shared<records::AppState>();
  std::shared_ptr<ManualTaskClock> clock_ = ManualTaskClock::make();
  std::optional<Receiver<records::HelpBarrier>> commands_[2];
  std::deque<records::HelpBarrier> barriers_;  // senders the pipelines still hold
};

TEST_F(Watermark, NoCaptureIsAcknowledgedAtOnce) {
  // The second pass has a capture whose two channels are both down. Either way there is nobody to
  // wait for, which counts as acknowledged without the clock moving.
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running ? "channels not OK" : "no capture");
    if (running) capture(false, false);
    auto future = start();
    const auto r = report(future);
    EXPECT_TRUE(r.all_acked);
    EXPECT_EQ(r.channel_count, 0u);
    EXPECT_FALSE(r.speech_active);
    EXPECT_EQ(r.soft_ms, 50u);
    EXPECT_EQ(r.elapsed_ms, 0u);
  }
}

TEST_F(Watermark, SpeechToTextOffDropsTheAcks) {
  capture(true, true);
  auto future = start();
  for (int channel : {0, 1}) {
    auto& barrier = take(channel);
    barrier.speech_reply.send(false);
    // Replacing the sender destroys the one from the barrier. The command must notice that at
    // once, since this test never moves the clock.
    barrier.ack = {};
  }
  const auto r = report(future);
  EXPECT_FALSE(r.all_acked);
  EXPECT_EQ(r.channel_count, 2u);
  EXPECT_EQ(r.elapsed_ms, 0u);
}

TEST_F(Watermark, SilenceWithALaggingRelayGivesUpAfter50Ms) {
  capture(true, true);
  auto future = start();
  for (int channel : {0, 1}) take(channel).speech_reply.send(false);
  advance_to(50ms, 1);
  const auto r = report(future);
  EXPECT_FALSE(r.all_acked);
  EXPECT_FALSE(r.speech_active);
  EXPECT_EQ(r.soft_ms, 50u);
  EXPECT_EQ(r.elapsed_ms, 50u);
}

TEST_F(Watermark, SpeechWaitsOnTo500Ms) {
  capture(true, true);
  auto future = start();
  take(0).speech_reply.send(true);
  take(1).speech_reply.send(false);
  advance_to(150ms, 1);
  // Past the soft limit the command starts a further wait instead of answering.
  const auto begun = clock_->sleeps_begun();
  ASSERT_TRUE(wait_until([&] { return clock_->sleeps_begun() > begun; }));
  EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
  // The soft limit was 150 ms because one channel reported speech, and this step brings the clock
  // to 300 ms. The acks therefore arrive past the soft limit but before 500 ms, and still count.
  clock_->advance(150ms);
  for (auto& barrier : barriers_) barrier.ack.send(std::monostate{});
  auto r = report(future);
  EXPECT_TRUE(r.all_acked);
  EXPECT_TRUE(r.speech_active);
  EXPECT_EQ(r.soft_ms, 150u);
  EXPECT_EQ(r.elapsed_ms, 300u);
}

TEST_F(Watermark, SpeechStillUnacknowledgedAt500MsIsFalse) {
  capture(true, false);
  auto future = start();
  take(0).speech_reply.send(true);
  // One jump passes the 150 ms soft limit and the 500 ms limit together. The ack is still pending
  // in barriers_, so time alone makes the answer false.
  advance_to(500ms, 1);
  const auto r = report(future);
  EXPECT_FALSE(r.all_acked);
  EXPECT_EQ(r.channel_count, 1u);
  EXPECT_EQ(r.elapsed_ms, 500u);
}

TEST_F(Watermark, PipelineSilentFor50MsCountsAsSpeech) {
  capture(true, true);
  auto future = start();
  take(0).speech_reply.send(false);
  take(1);  // answers nothing
  advance_to(50ms, 1);
  // The second sleep begins after the missing reply was given up at 50 ms. Counting that silence
  // as speech keeps the wait open, so acks sent at 200 ms are still accepted.
  advance_to(200ms, 2);
  for (auto& barrier : barriers_) barrier.ack.send(std::monostate{});
  const auto r = report(future);
  EXPECT_TRUE(r.speech_active);
  EXPECT_EQ(r.soft_ms, 150u);
  EXPECT_TRUE(r.all_acked) << "the acks came in time";
}

TEST_F(Watermark, FifthBarrierIsNotDeliveredAndMakesItFalse) {
  capture(true, true);
  // The queue holds four, so the command's own barrier is the fifth and is refused. The channel
  // still counts towards channel_count, but nothing is waited for: once channel 0 has answered,
  // the report comes at 0 ms.
  fill_queue(1);
  auto future = start();
  auto& m = take(0);
  m.speech_reply.send(false);
  m.ack.send(std::monostate{});
  const auto r = report(future);
  EXPECT_FALSE(r.all_acked);
  EXPECT_EQ(r.channel_count, 2u);
  EXPECT_EQ(r.elapsed_ms, 0u);
}

}  // namespace
}  // namespace briva::meeting
