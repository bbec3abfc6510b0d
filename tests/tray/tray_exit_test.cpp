// The tray exit: shutting down at once when idle, waiting (on a manual
// clock) while an install or the shared record holds the exit, revealing the
// overlay for a busy meeting, and complete_tray_exit's answers.
#include "records/tray_icon.hpp"
#include "tray/exit_signals.hpp"
#include "tray/tray_exit.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "app/plugin_router.hpp"
#include "history/recovery_registry.hpp"
#include "journal_test_support.hpp"
#include "overlay/stealth.hpp"
#include "settings/log_capture.hpp"
#include "support/test_shell.hpp"
#include "update/update_gate.hpp"
#include "windows/app_commands.hpp"

namespace briva::tray {
namespace {

using namespace std::chrono_literals;
using ::briva::testing::count_logged;
using shell::Json;

// A clock that stands still until the test moves it. Each sleep waits for
// the test's advance; the test sees how many sleep and for how long.
class ManualClock final : public TrayExitClock {
 public:
  using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  // The lock is needed because step() moves now_ on the test's thread while the waiting task may
  // read the time on another.
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  // The coroutine records its duration and a private wake channel, then suspends until step()
  // sends on that channel. The inner scope drops the mutex before the co_await: a lock held across
  // the suspension would block step(), which needs the same mutex to find the sleeper.
  shell::Task<void> sleep_for(std::chrono::milliseconds duration) override {
    auto executor = co_await boost::asio::this_coro::executor;
    // The capacity of one matters. The sleeper is listed before async_receive starts, so step()
    // may send first; the buffer then holds the wake until the receive takes it. With no buffer
    // that try_send would fail and the task would sleep on for good.
    auto wake = std::make_shared<Wake>(executor, 1);
    {
      std::lock_guard lock(mutex_);
      sleepers_.push_back({duration, wake});
      requested_.push_back(duration);
      // This keeps the highest number of sleepers seen at one time, so a test can still tell after
      // the wait that two tasks never slept together.
      max_sleepers_ = std::max(max_sleepers_, sleepers_.size());
    }
    changed_.notify_all();
    boost::system::error_code ignored;
    // The error goes into a local instead of being thrown, so the sleep returns normally whatever
    // ends the receive.
    co_await wake->async_receive(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  }

  // Waits for the waiting task to sleep and ends its sleep after moving the
  // clock by what it asked for. False once no waiting task runs.
  bool step() {
    // The clock is manual, but this wait for a sleeper runs in real time and gives up after five
    // seconds, so a waiting task that never sleeps makes step() return false rather than hang the
    // test.
    std::unique_lock lock(mutex_);
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (sleepers_.empty()) {
      if (!tray_exit_waiting() || std::chrono::steady_clock::now() > give_up) return false;
      // wait_for releases the mutex so that sleep_for can list its sleeper. The short timeout is
      // needed because a waiting task that ends does not notify changed_; only the next look at
      // tray_exit_waiting() shows it.
      changed_.wait_for(lock, 2ms);
    }
    auto sleeper = sleepers_.front();
    sleepers_.pop_front();
    // The time moves before the wake is sent, so the task already finds the advanced clock when it
    // resumes and checks its deadline.
    now_ += sleeper.duration;
    (void)sleeper.wake->try_send(boost::system::error_code{});
    return true;
  }

  // Steps until the sleeper stops sleeping or `limit` steps were made;
  // `before_step` runs before each step with the number made so far.
  std::size_t run(std::size_t limit, const std::function<void(std::size_t)>& before_step = {}) {
    // The hook gets 0 before the first step, and it also runs before a step that then fails. A
    // wait that ends after 350 steps thus calls it 351 times, with 0 to 350. Each number comes
    // once, so a hook testing `made == 12` acts exactly once. A result below the limit means
    // step() returned false.
    std::size_t made = 0;
    while (made < limit) {
      if (before_step) before_step(made);
      if (!step()) break;
      ++made;
    }
    return made;
  }

  std::vector<std::chrono::milliseconds> requested() {
    std::lock_guard lock(mutex_);
    return requested_;
  }
  std::size_t max_sleepers() {
    std::lock_guard lock(mutex_);
    return max_sleepers_;
  }
  // now_ starts at the zero time point, so this is the sum of all the sleeps that step() has
  // ended.
  std::chrono::steady_clock::duration elapsed() { return now() - std::chrono::steady_clock::time_point{}; }

 private:
  struct Sleeper {
    std::chrono::milliseconds duration;
    std::shared_ptr<Wake> wake;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::chrono::steady_clock::time_point now_{};
  std::deque<Sleeper> sleepers_;
  std::vector<std::chrono::milliseconds> requested_;
  std::size_t max_sleepers_ = 0;
};

class StopCounter final : public records::CaptureStopHandle {
 public:
  void stop() override { ++stops; }
  // The count is atomic because stop() can be called on the app's loop thread while the test reads
  // it on its own.
  std::atomic<int> stops{0};
};

class TrayExitTest : public ::testing::Test {
 protected:
  // Everything the exit looks up is handed to the app before running_ starts the loop, so no event
  // can meet a half-prepared app. The hooks replace the clock, the overlay reveal and the ending
  // of the process, which keeps real waiting and a real process exit out of the tests.
  void SetUp() override {
    ::briva::testing::clear_logged_lines();
    test_ = ::briva::testing::make_test_app(dir_.path(), {});
    // A derived fixture can clear the flag in its constructor, since GoogleTest calls SetUp only
    // after construction. The app then has no shared record at all, which is a different case from
    // an idle one.
    if (with_app_state_) app().manage(state_);
    app().manage(actions_);
    app().manage(gate_);
    hooks_->clock = clock_;
    hooks_->reveal_overlay = [this](std::shared_ptr<shell::App>, std::shared_ptr<shell::Window> overlay) { return fake_reveal(overlay); };
    // The hook captures the shared pointer by value and not the fixture, so the list it writes to
    // lives as long as the hook does.
    auto ended = ended_;
    hooks_->end_process = [ended](int code) { ended->push_back(code); };
    app().manage(hooks_);
    // Each event is stored as target, space, name, so an emit to all windows reads "*
    // tray-exit-requested". The mutex is needed because emits can arrive on another thread than
    // the one that reads the list.
    app().observe_emits([this](const std::string& target, const std::string& event, const Json&) {
      std::lock_guard lock(mutex_);
      events_.push_back(target + " " + event);
    });
    tray_ = app().create_tray(std::string(records::kTrayIconId));
    tray_->set_visible(true);
    running_.emplace(test_.app, [this](shell::App&, const shell::RunEvent& event) {
      if (event.kind == shell::RunEventKind::Exit) exited_ = true;
    });
  }

  void TearDown() override {
    // No waiting task may outlive its test: the flag is process-wide.
    EXPECT_TRUE(::briva::testing::wait_until([] { return !tray_exit_waiting(); }, 2s)) << "a waiting task is left";
  }

  // The reveal goes into the same list as the emitted events, which lets a test check the order of
  // the two. Holding the lock to the end is fine here because nothing is awaited in between. With
  // reveal_error_ set, the attempt is still recorded before the error is returned.
  shell::Task<Status> fake_reveal(std::shared_ptr<shell::Window> overlay) {
    std::lock_guard lock(mutex_);
    revealed_.push_back(overlay ? overlay->label() : "");
    events_.push_back("reveal");
    if (reveal_error_) co_return err(*reveal_error_);
    co_return Status{};
  }

  shell::App& app() { return *test_.app; }
  // request_tray_quit is run on the app's main loop and not on the test's thread.
  void quit() {
    running_->on_main([&] { request_tray_quit(app()); });
  }
  void set(const std::function<void(records::AppStateInner&)>& change) {
    auto inner = state_->lock();
    change(*inner);
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Entries are compared whole, so the target has to be part of the text asked for.
  std::size_t count_event(const std::string& entry) {
    auto all = events();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), entry));
  }
  bool wait_exited() { return ::briva::testing::wait_until([&] { return exited_.load(); }, 2s); }
  // An ASSERT in a helper returns from the helper only; if the window cannot be made, the failure
  // is recorded and the calling test carries on. The label "main" is also the default window of
  // complete().
  void create_overlay() { ASSERT_TRUE(app().create_window(shell::WindowConfig{.label = "main", .url = "index.html", .visible = false}).ok()); }
  bool exit_blocked() {
    std::lock_guard lock(actions_->mutex);
    return actions_->exit_blocked;
  }
  // An install holds the gate until the guard goes.
  std::optional<update::UpdateGateGuard> hold_install() { return update::try_begin_install(gate_, app()); }

  bool with_app_state_ = true;
  ::briva::testing::TempDir dir_;
  ::briva::testing::TestApp test_;
  std::shared_ptr<records::AppState> state_ = std::make_shared<records::AppState>();
  std::shared_ptr<records::TrayHomeActions> actions_ = std::make_shared<records::TrayHomeActions>();
  std::shared_ptr<update::UpdateGate> gate_ = std::make_shared<update::UpdateGate>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<TrayExitHooks> hooks_ = std::make_shared<TrayExitHooks>();
  std::shared_ptr<std::vector<int>> ended_ = std::make_shared<std::vector<int>>();
  std::shared_ptr<shell::TrayIcon> tray_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::string> revealed_;
  std::optional<std::string> reveal_error_;
  std::atomic<bool> exited_{false};
  // Declared last so that it is destroyed first: its callback writes exited_, and the app it runs
  // uses the members above.
  std::optional<::briva::testing::RunningApp> running_;
};

TEST_F(TrayExitTest, IdleExitShutsDownAtOnceAndStopsWhatTheRecordDrives) {
  bool update_cancelled = false;
  gate_->cancel_hook = [&] { update_cancelled = true; };
  auto level_stop = std::make_shared<std::atomic<bool>>(false);
  auto signal_stop = std::make_shared<std::atomic<bool>>(false);
  auto capture = std::make_shared<StopCounter>();
  set([&](records::AppStateInner& s) {
    s.level_test_stop = level_stop;
    s.signal_stop = signal_stop;
    s.test_capture = capture;
  });

  quit();
  ASSERT_TRUE(wait_exited());
  EXPECT_EQ(running_->stop(), 0);
  EXPECT_EQ(count_logged("tray: quit requested"), 1u);
  EXPECT_EQ(count_logged("tray_exit: shutting down application"), 1u);
  EXPECT_FALSE(tray_->visible());
  EXPECT_EQ(count_event("* tray-exit-requested"), 0u);
  // No test code steps the clock here, so a single sleep would have left the exit hanging; the
  // empty list shows that the shutdown took the direct path.
  EXPECT_TRUE(clock_->requested().empty()) << "nothing waited";
  EXPECT_TRUE(gate_->shutting_down);
  EXPECT_TRUE(update_cancelled) << "a running check or download is cancelled, not waited for";
  EXPECT_FALSE(gate_->cancel_hook);
  EXPECT_TRUE(level_stop->load());
  EXPECT_TRUE(signal_stop->load());
  // Exactly one stop. The test keeps its own pointers to the flags and the counter, so they can
  // still be read after the record has let go of its copies, which the next check confirms.
  EXPECT_EQ(capture->stops.load(), 1);
  set([](records::AppStateInner& s) {
    EXPECT_EQ(s.level_test_stop, nullptr);
    EXPECT_EQ(s.signal_stop, nullptr);
    EXPECT_EQ(s.test_capture, nullptr);
  });
  // Once begun, nothing else starts.
  EXPECT_FALSE(update::try_acquire_capture_guard(gate_).has_value());
  EXPECT_FALSE(shutdown_application(app())) << "a second shutdown is refused";
}

TEST_F(TrayExitTest, AnInstallMakesExitWaitInPollStepsThenProceed) {
  auto install = hold_install();
  ASSERT_TRUE(install.has_value());
  quit();
  EXPECT_TRUE(tray_exit_waiting());
  EXPECT_FALSE(exited_.load());
  // The install ends after 1.2 s; the next pass shuts down.
  const auto steps = clock_->run(1000, [&](std::size_t made) {
    if (made == 12) install.reset();
  });
  ASSERT_TRUE(wait_exited());
  // The waiter sees the install gone at its next check: after the twelfth
  // step or the thirteenth, depending on which thread runs first.
  EXPECT_GE(steps, 12u);
  EXPECT_LE(steps, 13u);
  // The expected list has one 100 ms entry per step made. It therefore checks two things: each
  // sleep had the poll length, and no sleep was begun that the clock did not end.
  EXPECT_EQ(clock_->requested(), std::vector<std::chrono::milliseconds>(steps, 100ms));
  EXPECT_EQ(count_logged("tray_exit: shutting down application"), 1u);
  EXPECT_EQ(count_logged("tray exit did not complete within wait window"), 0u);
  EXPECT_FALSE(tray_->visible());
  EXPECT_FALSE(exit_blocked());
}

TEST_F(TrayExitTest, GivesUpAfterThirtyFiveSecondsWithOneWaiterForRepeatedExits) {
  auto install = hold_install();
  ASSERT_TRUE(install.has_value());
  quit();
  quit();
  // The limit of 1000 is far above what the wait needs, so the loop ends because the waiter gives
  // up: 350 steps of 100 ms are the 35 s. The Exit at step 100 must neither add a second sleeper
  // nor push the deadline back, or the count would differ from 350.
  const auto steps = clock_->run(1000, [&](std::size_t made) {
    if (made == 100) quit();  // Exit again while the wait runs
  });
  // run() returns as soon as no waiting task is left, so the test waits for the event rather than
  // assuming it has been recorded by then.
  ASSERT_TRUE(::briva::testing::wait_until([&] { return count_event("* tray-home-actions") == 1; }));
  EXPECT_EQ(steps, 350u);
  EXPECT_EQ(clock_->elapsed(), 35s);
  EXPECT_EQ(clock_->requested(), std::vector<std::chrono::milliseconds>(350, 100ms));
  EXPECT_EQ(clock_->max_sleepers(), 1u) << "two Exits give one waiter";
  // Each of the three Exits is logged, while the give-up line below appears once, because they all
  // share one wait.
  EXPECT_EQ(count_logged("tray: quit requested"), 3u);
  EXPECT_EQ(count_logged("tray exit did not complete within wait window"), 1u);
  EXPECT_TRUE(exit_blocked());
  EXPECT_FALSE(exited_.load());
  EXPECT_TRUE(tray_->visible());
  EXPECT_FALSE(gate_->shutting_down);

  // The home page takes the flag once.
  records::CommandContext home{test_.app, "home", "take_pending_tray_home_actions"};
  EXPECT_EQ(*windows::take_pending_tray_home_actions(home, true), (Json{{"open_settings", false}, {"exit_blocked", true}}));
  EXPECT_EQ(*windows::take_pending_tray_home_actions(home, true), (Json{{"open_settings", false}, {"exit_blocked", false}}));

  // A later Exit waits afresh and goes once the install is over.
  quit();
  EXPECT_TRUE(tray_exit_waiting());
  install.reset();
  // The number of steps is left unchecked. If the waiter is already asleep it needs this step to
  // look again; if it saw the install gone before sleeping, there is nothing to step and run()
  // returns 0.
  clock_->run(1);
  ASSERT_TRUE(wait_exited());
}

TEST_F(TrayExitTest, AMeetingStartedDuringTheWaitEndsItWithoutTellingTheUser) {
  auto install = hold_install();
  ASSERT_TRUE(install.has_value());
  quit();
  const auto steps = clock_->run(1000, [&](std::size_t made) {
    if (made == 5) set([](records::AppStateInner& s) { s.capture_status.running = true; });
  });
  // The log line is the same as after the full wait, so it cannot tell the two endings apart. What
  // differs is that exit_blocked stays false and no "* tray-home-actions" is sent.
  ASSERT_TRUE(::briva::testing::wait_until([&] { return count_logged("tray exit did not complete within wait window") == 1; }));
  // The waiter sees the meeting at its next check: right after the fifth
  // step or the sixth, depending on which thread runs first. Never near 35 s.
  EXPECT_GE(steps, 5u);
  EXPECT_LE(steps, 6u);
  EXPECT_FALSE(exit_blocked());
  EXPECT_EQ(count_event("* tray-home-actions"), 0u);
  EXPECT_EQ(count_event("* tray-exit-requested"), 0u);
  EXPECT_FALSE(exited_.load());
}

TEST_F(TrayExitTest, ABusyMeetingRevealsTheOverlayAndAsksItToFinish) {
  create_overlay();
  const std::vector<std::pair<std::string, std::function<void(records::AppStateInner&)>>> busy = {
      {"capture running", [](records::AppStateInner& s) { s.capture_status.running = true; }},
      {"meeting bound", [](records::AppStateInner& s) { s.current_meeting_id = "m-1"; }},
      {"start pending", [](records::AppStateInner& s) { s.pending_start = true; }},
  };
  // All cases share one app, so each pass first puts back a fresh record and empties events_;
  // otherwise an earlier reason or event would satisfy the later case. revealed_ is not emptied,
  // which is why it holds "main" three times after the loop.
  for (const auto& [what, make_busy] : busy) {
    set([](records::AppStateInner& s) { s = records::AppStateInner{}; });
    set(make_busy);
    {
      std::lock_guard lock(mutex_);
      events_.clear();
    }
    EXPECT_TRUE(meeting_blocks_exit(app())) << what;
    quit();
    ASSERT_TRUE(::briva::testing::wait_until([&] { return count_event("* tray-exit-requested") == 1; })) << what;
    // Comparing the whole list fixes the order, reveal before request, and also rules out any
    // further event such as a restored home page.
    EXPECT_EQ(events(), (std::vector<std::string>{"reveal", "* tray-exit-requested"})) << what;
    EXPECT_FALSE(tray_exit_waiting()) << what << ": the page decides, nothing waits";
  }
  EXPECT_EQ(revealed_, (std::vector<std::string>{"main", "main", "main"}));
  EXPECT_FALSE(gate_->shutting_down);
  EXPECT_FALSE(exited_.load());
  EXPECT_EQ(count_logged("tray_exit: shutting down application"), 0u);

  // A reveal that fails is logged; the page is asked all the same.
  reveal_error_ = "reveal refused";
  // The record still has pending_start from the last case, so this Exit is held as well. events_
  // was last emptied at the start of that case and holds one request from it, so the new one makes
  // two.
  quit();
  ASSERT_TRUE(::briva::testing::wait_until([&] { return count_event("* tray-exit-requested") == 2; }));
  EXPECT_EQ(count_logged("tray exit could not reveal overlay"), 1u);
}

TEST_F(TrayExitTest, ABusyMeetingWithoutOverlayRestoresHome) {
  set([](records::AppStateInner& s) { s.current_meeting_id = "m-1"; });
  // No overlay was created in this test, so the exit cannot ask the page to finish the meeting. It
  // uses the same flag and event as a wait that ran out, and the reveal hook is not called at all.
  quit();
  ASSERT_TRUE(::briva::testing::wait_until([&] { return count_event("* tray-home-actions") == 1; }));
  EXPECT_EQ(count_logged("tray exit: overlay window missing, restoring home"), 1u);
  EXPECT_TRUE(exit_blocked());
  EXPECT_TRUE(revealed_.empty());
  EXPECT_EQ(count_event("* tray-exit-requested"), 0u);
}

// ---- complete_tray_exit

class CompleteTrayExitTest : public TrayExitTest {
 protected:
  // The command runs on the main loop and its reply is read straight afterwards, so this relies on
  // on_main returning only once the callable has run. The optional lets the reply be built inside
  // the callable without a default value.
  records::JsonResult complete(const std::string& window = "main") {
    records::CommandContext ctx{test_.app, window, "complete_tray_exit"};
    std::optional<records::JsonResult> reply;
    running_->on_main([&] { reply.emplace(complete_tray_exit(ctx)); });
    return std::move(*reply);
  }
  // One open journal whose last write failed: the journals are busy.
  void busy_journal() {
    auto opened = history::open_recovery_journal(*registry_, "owner", "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c");
    ASSERT_TRUE(opened) << opened.error();
    journal_ = *opened;
    // The flag alone makes the journal count as busy; nothing has to fail on disk.
    // settle_journal() clears it again without writing, and journal_ keeps the handle so that both
    // work on the same journal.
    journal_->lock()->needs_reopen = true;
  }
  void settle_journal() { journal_->lock()->needs_reopen = false; }
  void SetUp() override {
    // The base goes first because it creates the app that the registry is handed to. The loop is
    // already running by then, which is fine as long as the registry is in place before a test
    // calls the command.
    TrayExitTest::SetUp();
    app().manage(registry_);
  }

  ::briva::testing::TestIo io_;
  // The initialiser uses io_ and dir_, so both must be constructed earlier: io_ is declared above
  // and dir_ belongs to the base class. Moving io_ below this member would read it before its
  // construction.
  std::shared_ptr<history::RecoveryRegistry> registry_ = std::make_shared<history::RecoveryRegistry>(history::RecoveryRegistryDeps{
      std::make_shared<::briva::testing::TempPaths>(dir_.path()), std::make_shared<::briva::testing::MemoryCredentialStore>(), io_.io()});
  history::RecoveryJournalHandle journal_;
};

TEST_F(CompleteTrayExitTest, RefusesInOrderWhileTheMeetingOrItsSavingIsNotDone) {
  // The journal and the capture are busy together on purpose. With two reasons to refuse, the text
  // in the reply shows which check comes first.
  busy_journal();
  set([](records::AppStateInner& s) { s.capture_status.running = true; });
  EXPECT_EQ(complete("home").error(), "overlay window only") << "the window comes first";
  EXPECT_EQ(complete().error(), kMeetingNotFinished) << "a running capture before busy journals";

  set([](records::AppStateInner& s) {
    s.capture_status.running = false;
    s.capture_busy = true;  // the stop still settles, the finish is not durable
  });
  // With the journal settled, the next refusal can only come from the record, here from
  // capture_busy.
  settle_journal();
  EXPECT_EQ(complete().error(), kMeetingNotFinished);

  // Settled, but the last transcript is unconfirmed and its finish not durable.
  set([](records::AppStateInner& s) {
    s.capture_busy = false;
    // All parts of this state count: persistence_failed blocks the exit only while
    // capture_meeting_id is set and finish_accepted is false. Changing either of the other two
    // would let the command through, as the idle table further down shows.
    s.persistence_failed = true;
    s.capture_meeting_id = std::make_pair(std::string("m-1"), std::uint64_t{3});
  });
  EXPECT_EQ(complete().error(), kMeetingNotFinished) << "shutdown refused by the record";
  EXPECT_FALSE(tray_exit_waiting());
  EXPECT_FALSE(exited_.load());
  EXPECT_FALSE(gate_->shutting_down);
}

TEST_F(CompleteTrayExitTest, AFinishedMeetingWhoseShutdownIsRefusedLeavesTheExitToTheWaiter) {
  // A capture guard (an overlay opening) refuses the shutdown; the meeting
  // and the journals have nothing to say, so the waiting task holds the exit.
  auto capture_guard = update::try_acquire_capture_guard(gate_);
  ASSERT_TRUE(capture_guard.has_value());
  auto reply = complete();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(reply->is_null());
  EXPECT_TRUE(tray_exit_waiting());
  // Both steps succeed because the waiter goes back to sleep while the guard is held. Once the
  // guard is reset, one more step lets it look again and shut down.
  EXPECT_EQ(clock_->run(2), 2u);
  capture_guard.reset();
  clock_->run(1);
  ASSERT_TRUE(wait_exited());
}

TEST_F(CompleteTrayExitTest, QuitsNowAndWaitsWhileTheFinishedMeetingStillSettles) {
  // The finish is durable but the stop still settles: null, then the wait.
  set([](records::AppStateInner& s) {
    // The accepted finish is what turns the refusal into a null reply. The same capture_busy
    // without it gives kMeetingNotFinished in the refusal test above.
    s.finish_accepted = true;
    s.capture_busy = true;
  });
  auto settling = complete();
  ASSERT_TRUE(settling.ok()) << settling.error();
  EXPECT_TRUE(settling->is_null());
  EXPECT_TRUE(tray_exit_waiting());
  EXPECT_EQ(clock_->run(3), 3u);
  EXPECT_FALSE(exited_.load());
  // A meeting starting now ends that wait quietly.
  set([](records::AppStateInner& s) { s.pending_start = true; });
  clock_->run(1);
  // The old waiter must be gone before the record is reset below. If it were still polling, it
  // could find the fresh record idle and shut the app down, and the second half of the test would
  // have no app left to ask.
  ASSERT_TRUE(::briva::testing::wait_until([] { return !tray_exit_waiting(); }));
  EXPECT_FALSE(exited_.load());

  // Capture stopped, no meeting bound, the finish still running: null, then
  // the exit once it is done.
  set([](records::AppStateInner& s) { s = records::AppStateInner{}; });
  set([](records::AppStateInner& s) { s.finish_in_progress = true; });
  auto finishing = complete();
  ASSERT_TRUE(finishing.ok()) << finishing.error();
  EXPECT_TRUE(finishing->is_null());
  EXPECT_EQ(clock_->run(3), 3u);
  EXPECT_FALSE(exited_.load());
  set([](records::AppStateInner& s) { s.finish_in_progress = false; });
  clock_->run(1);
  ASSERT_TRUE(wait_exited());
}

TEST_F(CompleteTrayExitTest, BusyJournalsAfterTheFinishMeanQuitNowAndWait) {
  busy_journal();
  auto reply = complete();
  // With the shared record present and nothing left to do in it, a busy journal gives null and a
  // waiter. Without the record the same journal is a refusal, as the fixture without a record
  // shows.
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(reply->is_null());
  EXPECT_TRUE(tray_exit_waiting());
  EXPECT_EQ(clock_->run(4), 4u);
  EXPECT_FALSE(exited_.load()) << "the journal still writes";
  settle_journal();
  clock_->run(1);
  ASSERT_TRUE(wait_exited());
  EXPECT_EQ(count_logged("tray_exit: shutting down application"), 1u);
}

TEST_F(CompleteTrayExitTest, ExitsAtOnceWhenEverythingIsDone) {
  set([](records::AppStateInner& s) {
    s.finish_accepted = true;
    s.persistence_failed = true;  // the finish is durable, so an unconfirmed transcript is fine
    s.capture_meeting_id = std::make_pair(std::string("m-1"), std::uint64_t{1});
  });
  auto reply = complete();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(reply->is_null());
  ASSERT_TRUE(wait_exited());
  EXPECT_TRUE(clock_->requested().empty());
}

// Without the shared record only the journals can refuse.
class CompleteTrayExitWithoutRecordTest : public CompleteTrayExitTest {
 protected:
  CompleteTrayExitWithoutRecordTest() { with_app_state_ = false; }
};

TEST_F(CompleteTrayExitWithoutRecordTest, BusyJournalsRefuseWithTheLocalSavingText) {
  busy_journal();
  EXPECT_EQ(complete().error(), kLocalSaveNotFinished);
  EXPECT_FALSE(tray_exit_waiting());
  // Written now, but shutdown still needs the record: the waiter takes over
  // and gives up at the deadline.
  settle_journal();
  auto reply = complete();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(reply->is_null());
  // Nothing can end this wait early, since the missing record refuses the shutdown on each pass.
  // It runs the full 350 polls of 100 ms and then sets the blocked flag.
  EXPECT_EQ(clock_->run(1000), 350u);
  ASSERT_TRUE(::briva::testing::wait_until([&] { return exit_blocked(); }));
  EXPECT_FALSE(exited_.load());
}

// ---- the idle checks

// ---- exit and restart from a page, and the system's exit signals

class PageExitTest : public CompleteTrayExitTest {
 protected:
  Result<Json> page(const std::string& command) {
    // The answer arrives through a callback that holds the promise by reference. future.get()
    // blocks until it has been called, so the promise outlives its use; a route that never
    // answered would hang the test here.
    std::promise<Result<Json>> answer;
    auto future = answer.get_future();
    app::route_plugin_command(app(), shell::InvokeRequest{"main", command, Json{{"code", 0}}},
                              [&answer](Result<Json> r) { answer.set_value(std::move(r)); });
    return future.get();
  }
};

TEST_F(PageExitTest, APageExitPassesOnlyWhenTheTrayExitWould) {
  struct Case {
    const char* what;
    std::function<void()> hold;
    std::function<void()> release;
    std::string_view text;
  };
  // The guard lives outside the table because one lambda takes it and another gives it back. It
  // has to stay held while both page commands are tried.
  std::optional<update::UpdateGateGuard> capture_guard;
  auto outcome = make_oneshot<records::CaptureOutcome>();
  auto& sender = outcome.first;
  // The receiver is moved into the record by the hold function, so that case can be held only
  // once. The functions in the table capture it by reference because std::function needs copyable
  // targets, and a captured move-only receiver would not be one.
  std::optional<OneShotReceiver<records::CaptureOutcome>> draining(std::move(outcome.second));
  const std::vector<Case> cases = {
      {"a capture guard is held", [&] { capture_guard = update::try_acquire_capture_guard(gate_); }, [&] { capture_guard.reset(); },
       kMeetingNotFinished},
      {"a finished meeting still drains",
       [&] { set([&](records::AppStateInner& s) { s.outcome_receivers.push_back(std::move(*draining)); }); },
       [&] {
         // Sending the outcome does not remove its receiver from the record; the prune that
         // follows does. Since the transcript is reported as persisted, the prune leaves
         // persistence_failed false and the next case starts from an idle record.
         sender.send(records::CaptureOutcome{.transcript_persisted = true});
         set([](records::AppStateInner& s) { prune_finished_capture_tasks(s); });
       },
       kMeetingNotFinished},
      {"the transcript is unconfirmed and the finish not durable",
       [&] {
         set([](records::AppStateInner& s) {
           s.persistence_failed = true;
           s.capture_meeting_id = std::make_pair(std::string("m-1"), std::uint64_t{3});
         });
       },
       [&] { set([](records::AppStateInner& s) { s.finish_accepted = true; }); }, kMeetingNotFinished},
      {"a journal is not on disk", [&] { busy_journal(); }, [&] { settle_journal(); }, kLocalSaveNotFinished},
  };
  // The cases run one after another on the same app, so each release must undo its hold
  // completely. A leftover reason would make the next case pass with the wrong cause, and the exit
  // after the loop would be refused.
  for (const auto& c : cases) {
    c.hold();
    EXPECT_EQ(page("plugin:process|exit").error(), c.text) << c.what;
    EXPECT_EQ(page("plugin:process|restart").error(), c.text) << c.what;
    EXPECT_FALSE(gate_->shutting_down) << c.what;
    c.release();
  }
  EXPECT_FALSE(exited_.load());

  ASSERT_TRUE(page("plugin:process|exit").ok());
  ASSERT_TRUE(wait_exited());
  EXPECT_TRUE(gate_->shutting_down) << "no capture may start between the test and the exit";
  EXPECT_FALSE(update::try_acquire_capture_guard(gate_).has_value());
}

TEST_F(TrayExitTest, ExitSignalsTakeTheTrayExitAndASecondInterruptEndsAtOnce) {
  // A busy meeting holds the exit, as the tray's Exit would.
  create_overlay();
  set([](records::AppStateInner& s) { s.capture_status.running = true; });
  handle_exit_signal(app(), platform::ExitSignal::Terminate);
  EXPECT_TRUE(::briva::testing::wait_until([&] { return count_event("* tray-exit-requested") == 1; }));
  EXPECT_FALSE(exited_.load());
  handle_exit_signal(app(), platform::ExitSignal::Terminate);
  EXPECT_TRUE(ended_->empty()) << "a repeated termination request waits with the first";
  // This is the first Interrupt but the third signal: the earlier Terminates already count as the
  // first request, so it ends the process at once. The hook only records the code, which lets the
  // test go on.
  handle_exit_signal(app(), platform::ExitSignal::Interrupt);
  EXPECT_EQ(*ended_, std::vector<int>{kInterruptedExitCode});
}

TEST_F(TrayExitTest, AnIdleProgramEndsOnItsFirstInterrupt) {
  handle_exit_signal(app(), platform::ExitSignal::Interrupt);
  ASSERT_TRUE(wait_exited());
  EXPECT_EQ(count_logged("tray: quit requested"), 1u);
}

TEST(TrayExitIdle, PruneDropsArrivedOrLostOutcomesAndFlagsFailures) {
  auto [persisted_tx, persisted_rx] = make_oneshot<records::CaptureOutcome>();
  auto [failed_tx, failed_rx] = make_oneshot<records::CaptureOutcome>();
  auto [lost_tx, lost_rx] = make_oneshot<records::CaptureOutcome>();
  auto [pending_tx, pending_rx] = make_oneshot<records::CaptureOutcome>();
  auto [later_tx, later_rx] = make_oneshot<records::CaptureOutcome>();
  records::AppStateInner inner;
  // The push order is pending, persisted, later. Pruning must drop the middle one and keep the
  // outer two in this order, which the index checks below depend on.
  inner.outcome_receivers.push_back(std::move(pending_rx));
  inner.outcome_receivers.push_back(std::move(persisted_rx));
  inner.outcome_receivers.push_back(std::move(later_rx));
  persisted_tx.send(records::CaptureOutcome{.transcript_persisted = true});

  // While a capture runs or changes nothing is pruned.
  for (auto busy : {+[](records::AppStateInner& s) { s.capture_status.running = true; }, +[](records::AppStateInner& s) { s.capture_busy = true; },
                    +[](records::AppStateInner& s) { s.current_meeting_id = "m"; }, +[](records::AppStateInner& s) { s.pending_start = true; }}) {
    records::AppStateInner copy;
    // The sender in the temporary pair is destroyed at the end of this statement, so the receiver
    // counts as lost. A prune that did not hold back would remove it and set persistence_failed,
    // which makes both checks below meaningful.
    copy.outcome_receivers.push_back(make_oneshot<records::CaptureOutcome>().second);  // sender gone
    busy(copy);
    prune_finished_capture_tasks(copy);
    EXPECT_EQ(copy.outcome_receivers.size(), 1u);
    EXPECT_FALSE(copy.persistence_failed);
  }

  prune_finished_capture_tasks(inner);
  EXPECT_EQ(inner.outcome_receivers.size(), 2u) << "the two still running stay";
  EXPECT_FALSE(inner.persistence_failed) << "a persisted outcome";
  // The kept ones are the pending one and the later one, in their order.
  later_tx.send(records::CaptureOutcome{.transcript_persisted = true});
  EXPECT_FALSE(inner.outcome_receivers[0].ready());
  EXPECT_TRUE(inner.outcome_receivers[1].ready());

  inner.outcome_receivers.push_back(std::move(failed_rx));
  failed_tx.send(records::CaptureOutcome{.transcript_persisted = false});
  prune_finished_capture_tasks(inner);
  // Three receivers went in: pending, later with a persisted outcome, and failed. The last two
  // have arrived and are dropped, so only the pending one is left.
  EXPECT_EQ(inner.outcome_receivers.size(), 1u);
  EXPECT_TRUE(inner.persistence_failed) << "a failed outcome";

  // Pruning only ever sets the flag, so the test clears it by hand to see whether the lost sender
  // sets it again.
  inner.persistence_failed = false;
  inner.outcome_receivers.push_back(std::move(lost_rx));
  { auto gone = std::move(lost_tx); }
  prune_finished_capture_tasks(inner);
  EXPECT_TRUE(inner.persistence_failed) << "a sender gone without a report";
  EXPECT_EQ(inner.outcome_receivers.size(), 1u);
  pending_tx.send(records::CaptureOutcome{.transcript_persisted = true});
  prune_finished_capture_tasks(inner);
  EXPECT_TRUE(inner.outcome_receivers.empty());
  EXPECT_TRUE(inner.persistence_failed) << "never cleared here";
}

TEST(TrayExitIdle, AppStateIdleTable) {
  struct Case {
    const char* what;
    std::function<void(records::AppStateInner&)> change;
    // The state of the journals is passed to app_state_idle as a separate argument and is not part
    // of the record. The "journals busy" row therefore changes nothing in the record and still
    // expects false.
    bool recovery_idle;
    bool idle;
  };
  const Case cases[] = {
      {"nothing", [](records::AppStateInner&) {}, true, true},
      {"journals busy", [](records::AppStateInner&) {}, false, false},
      {"capture running", [](records::AppStateInner& s) { s.capture_status.running = true; }, true, false},
      {"meeting bound", [](records::AppStateInner& s) { s.current_meeting_id = "m"; }, true, false},
      {"start pending", [](records::AppStateInner& s) { s.pending_start = true; }, true, false},
      {"capture changing", [](records::AppStateInner& s) { s.capture_busy = true; }, true, false},
      {"outcome awaited", [](records::AppStateInner& s) { s.outcome_receivers.push_back(make_oneshot<records::CaptureOutcome>().second); }, true, false},
      {"finish running", [](records::AppStateInner& s) { s.finish_in_progress = true; }, true, false},
      {"unconfirmed transcript, finish not durable",
       [](records::AppStateInner& s) {
         s.persistence_failed = true;
         s.capture_meeting_id = std::make_pair(std::string("m"), std::uint64_t{1});
       },
       true, false},
      {"unconfirmed transcript, finish durable",
       [](records::AppStateInner& s) {
         s.persistence_failed = true;
         s.finish_accepted = true;
         s.capture_meeting_id = std::make_pair(std::string("m"), std::uint64_t{1});
       },
       true, true},
      {"unconfirmed transcript of no meeting", [](records::AppStateInner& s) { s.persistence_failed = true; }, true, true},
  };
  for (const auto& c : cases) {
    records::AppStateInner inner;
    c.change(inner);
    EXPECT_EQ(app_state_idle(inner, c.recovery_idle), c.idle) << c.what;
  }
}

TEST(TrayExitTestControl, TheGiveUpSignalIsAControlRouteOnlyUnderTheSurface) {
  ::briva::testing::TempDir dir;
  auto off = ::briva::testing::make_test_app(dir.path(), {});
  off.app->manage(std::make_shared<records::TrayHomeActions>());
  register_tray_exit_test_actions(*off.app);
  // Registering the actions is not enough: this app was made without a test control token, so the
  // valid request fails. The second app differs in having one.
  EXPECT_FALSE(off.app->test_control({"POST", "/tray-home-actions", R"({"exit_blocked":true})"}).ok());

  shell::ShellOptions options;
  options.test_control_token = std::string(48, '0');
  auto on = ::briva::testing::make_test_app(dir.path(), {}, {}, options);
  auto actions = std::make_shared<records::TrayHomeActions>();
  on.app->manage(actions);
  std::vector<std::string> sent;
  on.app->observe_emits([&](const std::string& target, const std::string& event, const Json&) { sent.push_back(target + " " + event); });
  register_tray_exit_test_actions(*on.app);
  // A string in place of the boolean is refused as a whole: the flag stays false and no event goes
  // out. That is why the list at the end holds one entry, from the valid request.
  EXPECT_FALSE(on.app->test_control({"POST", "/tray-home-actions", R"({"exit_blocked":"yes"})"}).ok());
  EXPECT_FALSE(actions->exit_blocked);
  auto done = on.app->test_control({"POST", "/tray-home-actions", R"({"exit_blocked":true})"});
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(actions->exit_blocked);
  EXPECT_EQ(sent, (std::vector<std::string>{"* tray-home-actions"}));
}

}  // namespace
}  // namespace briva::tray
