// The recovery pass on a manual clock: the task's waits are the test's, so
// a pass runs exactly when the test lets the clock reach the period.
#include <gtest/gtest.h>

#include "account/token_store.hpp"
#include "finish_world.hpp"
#include "history/recovery_journal.hpp"
#include "history/recovery_runtime.hpp"
#include "platform/shell/wakeable_wait.hpp"
#include "support/log_recorder.hpp"

namespace briva::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The task's sleeps: each records what it asked for and ends when the
// test has advanced the clock that far.
class ManualPassClock {
 public:
  // Needs the app because the wait is woken on the app's executor.
  explicit ManualPassClock(shell::App& app) : state_(std::make_shared<State>(app)) {}

  history::RecoveryPassTiming timing() const {
    history::RecoveryPassTiming timing;
    // The lambda holds its own reference to the state, so a sleep that is still pending stays
    // valid even if this clock object is gone.
    timing.sleep = [state = state_](std::chrono::steady_clock::duration d) { return sleep(state, d); };
    return timing;
  }
  // Moves the clock; a sleep that reached its end is woken.
  void advance(std::chrono::steady_clock::duration by) {
    // Steps add up until the requested time is reached: 14 s and then 1 s end a 15 s sleep. Any
    // excess is dropped, because the count restarts at zero when the sleep is woken.
    std::lock_guard lock(state_->mutex);
    state_->elapsed += by;
    if (state_->asked && state_->elapsed >= *state_->asked) {
      state_->asked.reset();
      state_->elapsed = {};
      state_->wait->wake();
    }
  }
  // How many sleeps began (a pass ends with the next one).
  std::size_t sleeps() const {
    std::lock_guard lock(state_->mutex);
    return state_->requested.size();
  }
  std::vector<std::chrono::steady_clock::duration> requested() const {
    std::lock_guard lock(state_->mutex);
    return state_->requested;
  }

 private:
  struct State {
    explicit State(shell::App& app) : wait(std::make_shared<shell::WakeableWait>(app.executor())) {}
    mutable std::mutex mutex;
    std::shared_ptr<shell::WakeableWait> wait;
    std::vector<std::chrono::steady_clock::duration> requested;
    // Empty while no sleep is waiting to be ended; advance then only adds to the elapsed time and
    // wakes nothing.
    std::optional<std::chrono::steady_clock::duration> asked;
    std::chrono::steady_clock::duration elapsed{};
  };
  // A static coroutine that takes the state by value, so its frame keeps the state alive while
  // suspended.
  static shell::Task<void> sleep(std::shared_ptr<State> state, std::chrono::steady_clock::duration d) {
    {
      // The lock must be released before the co_await below. Held across the suspension, it would
      // block advance, which is what ends the wait.
      std::lock_guard lock(state->mutex);
      state->requested.push_back(d);
      state->asked = d;
    }
    // The 24 hours are only an upper bound. In a test the wait ends through the wake in advance.
    co_await state->wait->wait_for(24h);
  }
  std::shared_ptr<State> state_;
};

class RecoveryPass : public ::testing::Test {
 protected:
  // Registers the manual timing with the app here, before start() spawns the task. The clock is
  // built from the world's app, so world_ must stay declared ahead of clock_.
  RecoveryPass() : clock_(world_.proxy.app()) { world_.proxy.app().manage(std::make_shared<history::RecoveryPassTiming>(clock_.timing())); }

  void start() {
    history::spawn_recovery_runtime_task(world_.proxy.app());
    ASSERT_TRUE(wait_until([&] { return clock_.sleeps() == 1; }));
  }
  // Lets the clock reach the period and waits for the pass to end.
  void run_pass() {
    // Read before the clock moves, since the pass may finish at once on another thread. The next
    // sleep marks the end of the pass; the 20 s limit is real time, not the manual clock's.
    const auto before = clock_.sleeps();
    clock_.advance(15s);
    ASSERT_TRUE(wait_until([&] { return clock_.sleeps() == before + 1; }, 20s));
  }
  // Two streams with two tokens each, so a complete upload shows up as four tokens on the backend.
  void leftover_journal(const std::string& meeting_id) {
    world_.write_journal(meeting_id, {frame_record(kFirstStream, stream_tokens(kFirstStream, 2)), frame_record(kSecondStream, stream_tokens(kSecondStream, 2))});
    world_.proxy.backend.configure_meeting(meeting_id, json::object());
  }

  FinishWorld world_;
  ManualPassClock clock_;
};

TEST_F(RecoveryPass, FirstPassAt15SecondsFinishesLeftoversButNotARunningCapture) {
  leftover_journal(kMeeting);
  leftover_journal(kOtherMeeting);
  {
    // Makes the second meeting the one being captured. It has the same leftover journal as the
    // first, so the running capture is the only reason for the pass to leave it alone.
    auto inner = world_.proxy.app().try_state<records::AppState>()->lock();
    inner->current_meeting_id = kOtherMeeting;
    inner->capture_status.running = true;
  }
  start();
  // One second short of the period: no new sleep may begin and no request may go out.
  clock_.advance(14s);
  EXPECT_EQ(clock_.sleeps(), 1U);
  EXPECT_TRUE(world_.proxy.backend.requests().empty());
  clock_.advance(1s);
  ASSERT_TRUE(wait_until([&] { return clock_.sleeps() == 2; }, 20s));
  EXPECT_EQ(clock_.requested(), (std::vector<std::chrono::steady_clock::duration>{15s, 15s}));

  EXPECT_FALSE(world_.journal_file_exists(kMeeting));
  EXPECT_EQ(world_.proxy.backend.meeting(kMeeting)["record"]["status"], "finished");
  EXPECT_EQ(world_.event_names(), std::vector<std::string>{"meeting-finished"});
  EXPECT_TRUE(world_.journal_file_exists(kOtherMeeting));
  EXPECT_TRUE(world_.meeting_requests(kOtherMeeting).empty());
}

TEST_F(RecoveryPass, TheCurrentMeetingIsFinishedOnlyWhenAskedOrUploadedWhenPersistencePends) {
  leftover_journal(kMeeting);
  auto state = world_.proxy.app().try_state<records::AppState>();
  {
    // Describes a capture that has stopped but is still the current meeting, with its generation
    // matching the one recorded for that meeting.
    auto inner = state->lock();
    inner->current_meeting_id = kMeeting;
    inner->capture_generation = 4;
    inner->capture_meeting_id = std::make_pair(kMeeting, std::uint64_t{4});
  }
  start();
  run_pass();
  EXPECT_TRUE(world_.meeting_requests(kMeeting).empty()) << "stopped, nothing pending, no finish asked";

  {
    // With persistence pending, the pass uploads the tokens and clears the failure, but the
    // meeting stays active and its journal stays on disk. Finishing it takes a recorded request.
    auto inner = state->lock();
    inner->persistence_failed = true;
    inner->capture_status.issue_code = "stt_persistence_failed";
    inner->capture_status.error = "not saved";
  }
  run_pass();
  EXPECT_EQ(world_.proxy.backend.meeting(kMeeting)["tokens"].size(), 4U);
  EXPECT_EQ(world_.proxy.backend.meeting(kMeeting)["record"]["status"], "active");
  EXPECT_TRUE(world_.journal_file_exists(kMeeting));
  EXPECT_FALSE(state->lock()->persistence_failed);
  EXPECT_EQ(world_.event_names(), std::vector<std::string>{"capture-status"});

  world_.write_journal(kMeeting, {json{{"type", "checkpoint"}, {"duration_sec", 5}, {"finish_requested", true}}});
  run_pass();
  EXPECT_FALSE(world_.journal_file_exists(kMeeting));
  EXPECT_EQ(world_.proxy.backend.meeting(kMeeting)["record"]["status"], "finished");
}

TEST_F(RecoveryPass, AJournalThatCannotBeReopenedIsReportedEveryPass) {
  auto& recorder = LogRecorder::installed();
  // The recorder is shared by the whole process, so lines from earlier tests would spoil the count
  // below.
  recorder.clear();
  world_.proxy.backend.configure_meeting(kMeeting, json::object());
  // One failed append leaves a journal file whose token didn't reach the disk. The open failures
  // set afterwards outlast both passes, so neither can repair it, and each has to log its own
  // warning.
  world_.io.files->fail_append_write = {1, "disk full", false};
  EXPECT_THROW(world_.write_journal(kMeeting, {frame_record(kFirstStream, stream_tokens(kFirstStream, 1))}), std::runtime_error);
  world_.io.files->fail_append_open = {1000, "still full", false};
  start();
  run_pass();
  run_pass();
  EXPECT_EQ(recorder.count_containing(log::Level::Warn, "local recovery journal repair failed"), 2U);
  EXPECT_TRUE(world_.journal_file_exists(kMeeting));

  // Once the disk has room the pass repairs and finishes it.
  world_.io.files->fail_append_open = {};
  run_pass();
  EXPECT_FALSE(world_.journal_file_exists(kMeeting));
  // This is the token whose append failed at the start, so the repair kept it and the upload
  // delivered it.
  EXPECT_EQ(world_.proxy.backend.meeting(kMeeting)["tokens"].size(), 1U);
}

TEST_F(RecoveryPass, NothingAfterSignOutOrForADeletedOwner) {
  leftover_journal(kMeeting);
  ASSERT_TRUE(account::clear_stored_session(*world_.proxy.runtime).ok());
  start();
  run_pass();
  EXPECT_TRUE(world_.meeting_requests(kMeeting).empty());
  EXPECT_TRUE(world_.journal_file_exists(kMeeting));

  // Signing in again removes the first reason for doing nothing, so the deletion mark is what must
  // hold back the second pass.
  world_.proxy.sign_in();
  history::mark_recovery_owner_deleted(*world_.registry, "user-1");
  run_pass();
  EXPECT_TRUE(world_.meeting_requests(kMeeting).empty());
  EXPECT_TRUE(world_.journal_file_exists(kMeeting));
}

}  // namespace
}  // namespace briva::testing
