// await_capture_drain over real journals in the app's data folder, with a
// clock that runs only when the drain waits and a recording finalizer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "account/meeting_recovery_seam.hpp"
#include "account/token_store.hpp"
#include "history/capture_drain.hpp"
#include "history/recovery_registry.hpp"
#include "proxy_world.hpp"

namespace briva::account {
namespace {

using shell::Json;
using testing::run_task;
using namespace std::chrono_literals;

// Both are lowercase, and kFirst sorts before kSecond, which the sorted comparison of finalizer
// calls relies on.
const std::string kFirst = "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c";
const std::string kSecond = "11111111-2222-4333-8444-555555555555";

// Time moves only when the drain sleeps; `on_sleep` runs at each wait.
struct SteppedClock {
  // Time and hook sit behind shared pointers because the clock is copied into the timing callbacks
  // and into each step. All copies see the same time, and a hook set after construction still
  // takes effect.
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + 1000s);
  std::shared_ptr<std::function<void(std::chrono::steady_clock::duration)>> on_sleep =
      std::make_shared<std::function<void(std::chrono::steady_clock::duration)>>();
  // Must stay below now, since members are initialised in declaration order.
  std::chrono::steady_clock::time_point start = *now;

  std::chrono::steady_clock::duration elapsed() const { return *now - start; }
};

// Takes the clock by value so that the coroutine owns its copy. Time advances before the hook
// runs, so the hook sees the elapsed time including this wait; no real waiting takes place.
shell::Task<void> step(SteppedClock clock, std::chrono::steady_clock::duration by) {
  *clock.now += by;
  if (*clock.on_sleep) (*clock.on_sleep)(*clock.now - clock.start);
  co_return;
}

class CaptureDrainTest : public ::testing::Test {
 protected:
  // The timing has to be managed by the app before a drain starts, as that is how the drain gets
  // the stepped clock instead of real time.
  CaptureDrainTest() {
    world_.sign_in();
    world_.install_finalizer();
    history::CaptureDrainTiming timing;
    timing.now = [clock = clock_] { return *clock.now; };
    timing.sleep = [clock = clock_](std::chrono::steady_clock::duration by) { return step(clock, by); };
    world_.app().manage(std::make_shared<history::CaptureDrainTiming>(std::move(timing)));
  }

  Status drain() { return run_task(world_.app(), history::await_capture_drain(world_.test.app)); }

  // Can be called again for the same meeting to add a finish request to its journal. A failed
  // ASSERT leaves this helper but not the calling test.
  void journal(const std::string& meeting_id, bool finish_requested) {
    auto opened = history::open_recovery_journal(*world_.registry(), "user-1", meeting_id);
    ASSERT_TRUE(opened.ok()) << opened.error();
    if (!finish_requested) return;
    auto locked = opened.value()->lock();
    // The guard taken above is held while the record is appended.
    ASSERT_TRUE(history::append_recovery_record(*locked, Json{{"type", "checkpoint"}, {"finish_requested", true}}).ok());
  }

  testing::ProxyWorld world_;
  SteppedClock clock_;
};

TEST_F(CaptureDrainTest, FinishesEveryEarlierJournalAndIgnoresOtherFiles) {
  journal(kFirst, false);
  journal(kSecond, true);
  const auto folder = world_.journal_folder();
  // Near misses of a journal name: wrong extension, no UUID, empty stem, and a further suffix
  // after ".journal". The directory created below has a valid UUID but a cut-off extension.
  for (const char* name : {"notes.txt", "not-a-uuid.journal", ".journal", "0B8E3C1A-5D2F-4E6A-9B1C-7D8E9F0A1B2C.journal.bak"})
    std::ofstream(folder / name) << "x";
  std::filesystem::create_directories(folder / "22222222-2222-4333-8444-555555555555.jour");

  ASSERT_TRUE(drain().ok());
  auto calls = world_.finalized->calls();
  // Directory listing order is unspecified, so the calls are sorted before comparing.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{kFirst + " finish", kSecond + " finish"}));
}

// The same journal is drained twice. At first the meeting counts as still being recorded and is
// skipped; once its journal holds a finish request, being current no longer protects it.
TEST_F(CaptureDrainTest, TheCurrentMeetingIsLeftAloneUnlessItsFinishWasRequested) {
  journal(kFirst, false);
  world_.set_current_meeting(kFirst);
  ASSERT_TRUE(drain().ok());
  EXPECT_TRUE(world_.finalized->calls().empty());

  journal(kFirst, true);
  ASSERT_TRUE(drain().ok());
  EXPECT_EQ(world_.finalized->calls(), std::vector<std::string>{kFirst + " finish"});
}

// The mark would be cleared at 40 s, past the 35 s limit, so the drain has to give up first. The
// upper bound of 35.1 s allows for the last short wait to overshoot the limit slightly.
TEST_F(CaptureDrainTest, AFinishStillRunningAfter35SecondsStopsTheDrain) {
  journal(kFirst, true);
  auto registry = world_.registry();
  history::mark_finish_in_flight(*registry, kFirst);
  // The finish would end after 40 s.
  *clock_.on_sleep = [registry](std::chrono::steady_clock::duration elapsed) {
    if (elapsed >= 40s) history::clear_finish_in_flight(*registry, kFirst);
  };
  EXPECT_EQ(drain().error(), "local capture is still draining");
  EXPECT_GE(clock_.elapsed(), 35s);
  EXPECT_LT(clock_.elapsed(), 35s + 100ms);
  EXPECT_TRUE(world_.finalized->calls().empty());
}

// The hook clears the mark once 10 s have passed, well within the limit. The drain then goes on
// and hands the journal to the finalizer itself.
TEST_F(CaptureDrainTest, AFinishThatEndsInTimeIsWaitedFor) {
  journal(kFirst, true);
  auto registry = world_.registry();
  history::mark_finish_in_flight(*registry, kFirst);
  *clock_.on_sleep = [registry](std::chrono::steady_clock::duration elapsed) {
    if (elapsed >= 10s) history::clear_finish_in_flight(*registry, kFirst);
  };
  ASSERT_TRUE(drain().ok());
  EXPECT_GE(clock_.elapsed(), 10s);
  EXPECT_EQ(world_.finalized->calls(), std::vector<std::string>{kFirst + " finish"});
}

// Both changes happen in the same wait: the account switches and the mark is cleared. The drain is
// therefore free to continue and must notice the new account before it finalises user-1's journal.
TEST_F(CaptureDrainTest, AnotherAccountSigningInMeanwhileStopsTheDrain) {
  journal(kFirst, true);
  auto registry = world_.registry();
  history::mark_finish_in_flight(*registry, kFirst);
  // A plain pointer is enough, because run_task waits for the drain and the fixture outlives it.
  auto* world = &world_;
  *clock_.on_sleep = [registry, world](std::chrono::steady_clock::duration) {
    world->sign_in("user-2");
    history::clear_finish_in_flight(*registry, kFirst);
  };
  EXPECT_EQ(drain().error(), "recovery session changed");
  EXPECT_TRUE(world_.finalized->calls().empty());
}

// The finalizer's error text comes back from the drain unchanged.
TEST_F(CaptureDrainTest, FailuresOfTheSessionAndOfTheFinalisation) {
  journal(kFirst, true);
  world_.finalized->failure = "HTTP 503: busy";
  EXPECT_EQ(drain().error(), "HTTP 503: busy");

  // Without the history subsystem's finaliser nothing is handed over.
  testing::ProxyWorld bare;
  bare.sign_in();
  // A journal is needed here, since with nothing to finalise the absent finalizer would not
  // matter.
  ASSERT_TRUE(history::open_recovery_journal(*bare.registry(), "user-1", kFirst).ok());
  EXPECT_EQ(run_task(bare.app(), history::await_capture_drain(bare.test.app)).error(), std::string(kFinalizerUnavailableText));

  // This world never signs in and has no journal, so the error comes from the session alone.
  testing::ProxyWorld signed_out;
  EXPECT_EQ(run_task(signed_out.app(), history::await_capture_drain(signed_out.test.app)).error(), "recovery session unavailable");
}

}  // namespace
}  // namespace briva::account
