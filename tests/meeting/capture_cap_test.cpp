// The capture's length limit: the cap a start asks for and the task that
// stops the capture when it passes.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "meeting/capture_cap.hpp"
#include "meeting/capture_state.hpp"
#include "capture_status_desk.hpp"
#include "settings/log_capture.hpp"

namespace briva::meeting {
namespace {

using ::briva::testing::count_logged;
using ::briva::testing::wait_until;

TEST(CaptureCap, RequestedCapIsBounded) {
  // A missing request gives three hours (10,800 s). A given one is held between 1 s and four
  // hours, so 0 becomes 1 and 20,000 becomes 14,400.
  const std::pair<std::optional<std::uint64_t>, std::uint64_t> cases[] = {
      {std::nullopt, 10'800}, {0, 1}, {1, 1}, {14'400, 14'400}, {20'000, 14'400}};
  for (const auto& [requested, cap] : cases) EXPECT_EQ(capture_cap_seconds(requested), cap);
}

// A cap clock the test moves: the sleep ends when the test says so.
struct DrivenSleep {
  Notifier elapsed;
  std::atomic<int> started{0};
  std::atomic<std::int64_t> asked_seconds{0};
};
shell::Task<void> driven_sleep(std::shared_ptr<DrivenSleep> driven, std::chrono::steady_clock::duration duration) {
  // Stored before `started` rises, so a test that has seen `started` at 1 reads the duration of
  // that same sleep.
  driven->asked_seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  ++driven->started;
  // Real time plays no part: the coroutine stays here until the test notifies `elapsed`.
  co_await driven->elapsed.async_wait();
}

// Sets `done` after the awaited task has returned, which gives the tests something to wait on. The
// parameters are taken by value so that the coroutine's frame holds them while it is suspended.
shell::Task<void> run_cap(std::shared_ptr<std::atomic<bool>> done, std::shared_ptr<shell::App> app,
                          std::shared_ptr<records::AppState> state, std::uint64_t cap,
                          std::shared_ptr<OneShotReceiver<bool>> cancel, CapSleep sleep) {
  co_await capture_duration_cap_task(std::move(app), std::move(state), cap, std::move(cancel), std::move(sleep));
  done->store(true);
}

class CaptureCapTask : public testing::CaptureStatusDesk {
 protected:
  void SetUp() override {
    CaptureStatusDesk::SetUp();
    // A running capture with both sources good, so a stop shows as a change and a quiet end as
    // none.
    state().lock()->capture_status = records::CaptureStatus{true, true, true, std::nullopt, std::nullopt};
  }
  // Starts the task with a driven clock; returns its cancel sender.
  OneShotSender<bool> start_cap(std::uint64_t cap) {
    auto [cancel_tx, cancel_rx] = make_oneshot<bool>();
    auto receiver = std::make_shared<OneShotReceiver<bool>>(std::move(cancel_rx));
    // The closure shares the DrivenSleep of this start, so a test may later put a new one in
    // `driven_`.
    CapSleep sleep = [driven = driven_](std::chrono::steady_clock::duration d) { return driven_sleep(driven, d); };
    shell::spawn(app(), run_cap(done_, test_.app, app().try_state<records::AppState>(), cap, receiver, std::move(sleep)));
    // The task must be inside its sleep before the test notifies, stops or cancels it.
    EXPECT_TRUE(wait_until([&] { return driven_->started.load() == 1; }));
    // A structured binding isn't moved implicitly on return, hence the move. The caller has to
    // keep the sender: dropping it ends the task just as a cancel does.
    return std::move(cancel_tx);
  }
  std::size_t status_events() { return statuses().size(); }

  std::shared_ptr<DrivenSleep> driven_ = std::make_shared<DrivenSleep>();
  std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(CaptureCapTask, PassedCapStopsTheCaptureWithItsText) {
  auto cancel = start_cap(59);
  EXPECT_EQ(driven_->asked_seconds.load(), 59);
  driven_->elapsed.notify_one();
  ASSERT_TRUE(wait_until([&] { return done_->load(); }));
  // 59 s is less than one whole minute, so the text says 0.
  EXPECT_EQ(state().lock()->capture_status,
            (records::CaptureStatus{false, false, false, std::string("Достигнут лимит длительности (0 мин). Запись остановлена."),
                                    std::string("duration_limit")}));
  EXPECT_EQ(status_events(), 1u);
  EXPECT_EQ(count_logged("capture_event duration_limit"), 1u);
  EXPECT_EQ(count_logged("capture duration cap reached — auto-stop (COST-02)"), 1u);
}

TEST_F(CaptureCapTask, CapAfterAnEarlierStopKeepsTheFirstCause) {
  auto cancel = start_cap(10'800);
  {
    // Plays an earlier microphone loss. The block gives the lock back before the wait, since the
    // task needs the state to see that the capture has already stopped.
    auto inner = state().lock();
    inner->capture_stopped = true;
    inner->capture_status = records::CaptureStatus{false, false, false, std::string(issue_text::kMicLost),
                                                   std::string(issue_code::kMicDisconnected)};
  }
  driven_->elapsed.notify_one();
  ASSERT_TRUE(wait_until([&] { return done_->load(); }));
  EXPECT_EQ(state().lock()->capture_status.issue_code, "mic_disconnected");
  EXPECT_EQ(state().lock()->capture_status.error, std::string(issue_text::kMicLost));
}

TEST_F(CaptureCapTask, FiredOrDroppedCancelEndsTheTaskQuietly) {
  for (bool fire : {true, false}) {
    SCOPED_TRACE(fire ? "fired" : "dropped");
    // `started` has to count from 0 again, or the wait in start_cap for exactly 1 would fail on
    // the second round.
    driven_ = std::make_shared<DrivenSleep>();
    done_->store(false);
    {
      auto cancel = start_cap(1);
      // Without the send, leaving this block destroys the sender, and that alone must end the
      // task.
      if (fire) cancel.send(true);
    }
    ASSERT_TRUE(wait_until([&] { return done_->load(); }));
    EXPECT_TRUE(state().lock()->capture_status.running);
    EXPECT_EQ(status_events(), 0u);
    EXPECT_EQ(count_logged("capture_event duration_limit"), 0u);
  }
}

}  // namespace
}  // namespace briva::meeting
