/*
 * Checks which of four operations, an update run, a capture guard, an install and a shutdown, the
 * shared UpdateGate admits in each state, and what their guards give back. The outcome depends on
 * the gate's own fields and, for operations that look at the app, on the recording state in
 * AppState. A capture guard or a shutdown cancels a run in progress through the gate's
 * cancel_hook. The last test pins the lock order: the gate's mutex first, then AppState.
 */
#include "update/update_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "records/app_state.hpp"
#include "support/test_shell.hpp"

namespace briva::update {
namespace {

// Member order matters. dir must exist before test is built from its path, and destruction runs
// backwards, so held and run give back their guards while the gate and the app still exist.
struct GateFixture {
  GateFixture() : test(testing::make_test_app(dir.path(), {})) {
    test.app->manage(std::make_shared<records::AppState>());
    // The app and the test share this one gate, so the tests can read its fields directly.
    test.app->manage(gate);
  }
  shell::App& app() { return *test.app; }
  records::AppState& state() { return *test.app->try_state<records::AppState>(); }

  testing::TempDir dir;
  std::shared_ptr<UpdateGate> gate = std::make_shared<UpdateGate>();
  testing::TestApp test;
  std::optional<UpdateRunTicket> run;
  std::vector<UpdateGateGuard> held;
};

struct Expected {
  bool run, capture, install, shutdown;
};

// arrange is a plain function pointer, so its lambdas cannot capture. Guards that must outlast the
// arranging are therefore stored in the fixture's run and held.
struct GateCase {
  const char* name;
  void (*arrange)(GateFixture&);
  Expected expected;
};

// Holds the AppState lock only for the change. It is free again on return, so the operation tried
// next can take it.
void busy(GateFixture& f, void (*change)(records::AppStateInner&)) {
  auto inner = f.state().lock();
  change(*inner);
}

// The rows that change AppState block a run, an install and a shutdown but still allow a capture
// guard, which is asked for with the gate alone.
const GateCase kGateCases[] = {
    {"idle", [](GateFixture&) {}, {true, true, true, true}},
    {"update run in progress", [](GateFixture& f) { f.run = try_begin_update_run(f.gate, f.app()); }, {false, true, true, true}},
    {"update run cancelled by a capture guard since released",
     [](GateFixture& f) {
       // The run stays in f.run, so it still counts as running. The capture guard is gone at once,
       // yet its cancellation lasts: an install is refused although no capture guard is left,
       // while a shutdown is allowed.
       f.run = try_begin_update_run(f.gate, f.app());
       try_acquire_capture_guard(f.gate)->release();
     },
     {false, true, false, true}},
    {"capture guard held", [](GateFixture& f) { f.held.push_back(*try_acquire_capture_guard(f.gate)); }, {false, true, false, false}},
    {"two capture guards, one released",
     [](GateFixture& f) {
       // Guards are counted, not flagged: 2 taken and 1 released leaves 1, which still blocks.
       f.held.push_back(*try_acquire_capture_guard(f.gate));
       try_acquire_capture_guard(f.gate)->release();
     },
     {false, true, false, false}},
    {"installing", [](GateFixture& f) { f.held.push_back(*try_begin_install(f.gate, f.app())); }, {false, false, false, false}},
    {"install released", [](GateFixture& f) { try_begin_install(f.gate, f.app())->release(); }, {true, true, true, true}},
    {"shutting down", [](GateFixture& f) { ASSERT_TRUE(try_begin_shutdown(*f.gate, {})); }, {false, false, false, false}},
    {"capture running", [](GateFixture& f) { busy(f, [](records::AppStateInner& s) { s.capture_status.running = true; }); }, {false, true, false, false}},
    {"meeting bound", [](GateFixture& f) { busy(f, [](records::AppStateInner& s) { s.current_meeting_id = "m"; }); }, {false, true, false, false}},
    {"start pending", [](GateFixture& f) { busy(f, [](records::AppStateInner& s) { s.pending_start = true; }); }, {false, true, false, false}},
    {"capture settling", [](GateFixture& f) { busy(f, [](records::AppStateInner& s) { s.capture_busy = true; }); }, {false, true, false, false}},
    {"capture outcome awaited",
     [](GateFixture& f) { busy(f, [](records::AppStateInner& s) { s.outcome_receivers.push_back(make_oneshot<records::CaptureOutcome>().second); }); },
     {false, true, false, false}},
    {"finish in progress", [](GateFixture& f) { busy(f, [](records::AppStateInner& s) { s.finish_in_progress = true; }); }, {false, true, false, false}},
    {"transcript not persisted, finish not durable",
     [](GateFixture& f) { busy(f, [](records::AppStateInner& s) { s.persistence_failed = true; }); },
     {false, true, false, false}},
    {"transcript not persisted, finish durable",
     [](GateFixture& f) {
       // An accepted finish outweighs the failed persistence, so this row allows the same as the
       // idle one; the row above lacks it and blocks.
       busy(f, [](records::AppStateInner& s) {
         s.persistence_failed = true;
         s.finish_accepted = true;
       });
     },
     {true, true, true, true}},
};

TEST(UpdateGate, RunCaptureInstallAndShutdownByGateState) {
  for (const auto& c : kGateCases) {
    SCOPED_TRACE(c.name);
    // Each operation gets a newly arranged fixture, because a successful one changes the gate and
    // would spoil the answer for the next.
    auto attempt = [&](auto operation) {
      GateFixture f;
      c.arrange(f);
      return operation(f);
    };
    const bool run = attempt([](GateFixture& f) { return try_begin_update_run(f.gate, f.app()).has_value(); });
    const bool capture = attempt([](GateFixture& f) { return try_acquire_capture_guard(f.gate).has_value(); });
    const bool install = attempt([](GateFixture& f) { return try_begin_install(f.gate, f.app()).has_value(); });
    const bool shutdown = attempt([](GateFixture& f) {
      // The idle check is handed in by the caller. With an empty one, as in the "shutting down"
      // row, nothing but the gate decides.
      return try_begin_shutdown(*f.gate, [&f] { return update_install_allowed(f.app()); });
    });
    EXPECT_EQ(run, c.expected.run);
    EXPECT_EQ(capture, c.expected.capture);
    EXPECT_EQ(install, c.expected.install);
    EXPECT_EQ(shutdown, c.expected.shutdown);
  }
}

TEST(UpdateGate, GuardsGiveBackWhatTheyTook) {
  GateFixture f;
  {
    auto run = try_begin_update_run(f.gate, f.app());
    ASSERT_TRUE(run);
    EXPECT_TRUE(f.gate->update_running);
    EXPECT_TRUE(f.gate->cancel_hook);
    auto a = try_acquire_capture_guard(f.gate);
    auto b = try_acquire_capture_guard(f.gate);
    EXPECT_EQ(f.gate->capture_guards, 2U);
    // The move hands the claim over. Destroying the emptied guard must not lower the count, or it
    // would drop to 1 while two claims are still held.
    UpdateGateGuard moved = std::move(*a);
    a.reset();  // a moved-from guard gives nothing back
    EXPECT_EQ(f.gate->capture_guards, 2U);
  }
  EXPECT_FALSE(f.gate->update_running);
  EXPECT_FALSE(f.gate->cancel_hook);
  EXPECT_EQ(f.gate->capture_guards, 0U);
  {
    auto install = try_begin_install(f.gate, f.app());
    ASSERT_TRUE(install);
    EXPECT_TRUE(f.gate->installing);
    // Released by hand here, then once more by the destructor at the end of the block.
    install->release();
    EXPECT_FALSE(f.gate->installing);
  }
  EXPECT_FALSE(f.gate->installing);  // a second release does nothing
}

TEST(UpdateGate, TheCancelHookIsDisposedOfOnce) {
  // A capture guard runs it; neither shutdown nor the run's release runs it again.
  {
    GateFixture f;
    auto run = try_begin_update_run(f.gate, f.app());
    ASSERT_TRUE(run);
    int calls = 0;
    // Replaces the hook that the run installed with a counter, so running it can be told apart
    // from merely dropping it.
    f.gate->cancel_hook = [&calls] { ++calls; };
    try_acquire_capture_guard(f.gate)->release();
    // The first guard already used up the hook, so calls stays at 1 through this guard, the
    // shutdown and the run's release.
    try_acquire_capture_guard(f.gate)->release();
    ASSERT_TRUE(try_begin_shutdown(*f.gate, {}));
    run->guard.release();
    EXPECT_EQ(calls, 1);
  }
  // Shutdown runs it; the run's release only drops what is left (nothing).
  {
    GateFixture f;
    auto run = try_begin_update_run(f.gate, f.app());
    int calls = 0;
    f.gate->cancel_hook = [&calls] { ++calls; };
    ASSERT_TRUE(try_begin_shutdown(*f.gate, {}));
    run->guard.release();
    EXPECT_EQ(calls, 1);
  }
  // The run's own release drops it unrun; a later capture guard finds none.
  {
    GateFixture f;
    auto run = try_begin_update_run(f.gate, f.app());
    int calls = 0;
    f.gate->cancel_hook = [&calls] { ++calls; };
    // Ends the run before any capture starts, so there is nothing left to cancel and calls stays
    // 0.
    run->guard.release();
    try_acquire_capture_guard(f.gate)->release();
    EXPECT_EQ(calls, 0);
  }
}

TEST(UpdateGate, ACaptureGuardFiresTheRunsCancelSignal) {
  GateFixture f;
  auto run = try_begin_update_run(f.gate, f.app());
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->cancel->fired());
  auto capture = try_acquire_capture_guard(f.gate);
  EXPECT_TRUE(run->cancel->fired());
  // The waiter of a signal fired before it waited completes at once.
  std::promise<void> waited;
  // Signal and promise come in as parameters because a coroutine copies those into its own frame,
  // whereas captures would stay in the lambda object.
  auto waiter = [](std::shared_ptr<UpdateCancelSignal> signal, std::promise<void>* done) -> shell::Task<void> {
    co_await signal->wait();
    done->set_value();
  };
  shell::spawn(f.app(), waiter(run->cancel, &waited));
  // The time limit turns a lost wake-up into a failed expectation instead of a test that hangs.
  EXPECT_EQ(waited.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(UpdateGate, AFailedIdleCheckLeavesShutdownUnchanged) {
  GateFixture f;
  auto run = try_begin_update_run(f.gate, f.app());
  // The refused attempt must neither mark the gate nor cancel the run. The second attempt succeeds
  // only because the first left no trace.
  EXPECT_FALSE(try_begin_shutdown(*f.gate, [] { return false; }));
  EXPECT_FALSE(f.gate->shutting_down);
  EXPECT_FALSE(run->cancel->fired());
  EXPECT_TRUE(try_begin_shutdown(*f.gate, [] { return true; }));
  EXPECT_TRUE(f.gate->shutting_down);
  EXPECT_TRUE(run->cancel->fired());
}

// Gate first, then AppState: while a gate operation waits for the AppState
// lock, it already holds the gate's lock.
TEST(UpdateGate, TheGateLockIsTakenBeforeTheAppStateLock) {
  struct Operation {
    const char* name;
    std::function<bool(GateFixture&)> run;
  };
  const Operation operations[] = {
      {"update run", [](GateFixture& f) { return try_begin_update_run(f.gate, f.app()).has_value(); }},
      {"install", [](GateFixture& f) { return try_begin_install(f.gate, f.app()).has_value(); }},
      {"shutdown", [](GateFixture& f) { return try_begin_shutdown(*f.gate, [&f] { return update_install_allowed(f.app()); }); }},
  };
  for (const auto& op : operations) {
    SCOPED_TRACE(op.name);
    GateFixture f;
    // Taken before the operation starts, so the operation must stop at the point where it wants
    // AppState.
    auto inner = f.state().lock();
    // launch::async forces a separate thread. A deferred call would run only inside get(), and
    // nothing would be blocked in the meantime.
    auto result = std::async(std::launch::async, [&] { return op.run(f); });
    // The operation is now blocked on the AppState lock we hold.
    bool gate_held = testing::wait_until([&] {
      // A failed try_lock means that the operation's thread has the gate. When it succeeds, the
      // mutex is given back at once so the operation can still get in, and the poll goes on.
      if (!f.gate->mutex.try_lock()) return true;
      f.gate->mutex.unlock();
      return false;
    });
    // A fatal assertion would hang here: result is destroyed before inner, and its destructor
    // waits for a thread that needs the lock inner still holds.
    EXPECT_TRUE(gate_held);
    // Still unfinished after 50 ms, so the operation is really waiting and did not just hold the
    // gate in passing.
    EXPECT_NE(result.wait_for(std::chrono::milliseconds(50)), std::future_status::ready);
    // Must come before get(), which would otherwise wait forever for a thread blocked on this
    // lock.
    inner.lock.unlock();
    EXPECT_TRUE(result.get());
  }
}

}  // namespace
}  // namespace briva::update
