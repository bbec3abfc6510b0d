// What a hotkey press does on the worker: presses that are stale or not
// allowed any more are dropped, the overlay's actions reach its page as an
// event, keyboard motion goes to the motion mailbox, and a failed action is
// logged and told to the pages.
#include <future>

#include <gtest/gtest.h>

#include "overlay/overlay_motion.hpp"
#include "records/shortcut_plan.hpp"
#include "settings/log_capture.hpp"
#include "shortcuts/keyboard_motion.hpp"
#include "shortcuts/shortcut_desk.hpp"

namespace briva::shortcuts::testing {
namespace {

using overlay::MotionMode;
using overlay::OverlayMotionBinding;
using overlay::OverlayMotionKind;

// Upper bound for waiting on another thread. The waits end as soon as their condition holds, so it
// costs time only in a failing run.
constexpr auto kLimit = std::chrono::seconds(10);

// Presses hotkeys with a meeting bound and the overlay shown, and checks what the worker makes of
// them. press_ok only delivers a key, so drain follows before events or logs are read. Tests of
// stale presses hold the worker or the main thread to fix the order of the queue, and motion tests
// play the motion worker themselves by emptying its mailbox and sending the answer.
class ShortcutActions : public ShortcutDesk {
 protected:
  // The sync is needed after the reveal: it registers the named hotkeys and sets overlay_active,
  // without which keyboard motion does nothing.
  void SetUp() override {
    ::briva::testing::clear_logged_lines();
    start();
    reveal_overlay_for_meeting();
    sync();
    ASSERT_TRUE(runtime().overlay_active.load());
  }

  // Success means that the facility took the key, not that the worker has acted on it.
  void press_ok(std::string_view accelerator, std::string_view state = "pressed") {
    auto pressed = press(app(), accelerator, state);
    ASSERT_TRUE(pressed.ok()) << accelerator << ": " << pressed.error();
  }
  // Every command sent before this one has been handled once it returns.
  void drain() { (void)ShortcutDesk::state(); }

  overlay::OverlayMotionRuntime& motion() { return *app().try_state<overlay::OverlayMotionRuntime>(); }

  // Takes the command posted to the motion mailbox's motion slot and
  // answers it with `answer`.
  std::optional<overlay::OverlayMotionCommand> take_posted_motion(overlay::OverlayMotionAnswer answer) {
    std::optional<overlay::QueuedMotionCommand> taken;
    // The worker fills the slot at a time of its own, so this polls. Checking, taking and clearing
    // happen under one lock.
    const bool posted = ::briva::testing::wait_until(
        [&] {
          std::lock_guard lock(motion().mutex);
          if (!motion().slot_motion) return false;
          taken = std::move(motion().slot_motion);
          // Moving from an optional leaves it engaged, so without the reset the slot would still
          // look occupied.
          motion().slot_motion.reset();
          return true;
        },
        kLimit);
    if (!posted) return std::nullopt;
    // The answer decides how the press ends: an error here is reported as a failed action.
    taken->reply.send(std::move(answer));
    return std::move(taken->command);
  }

  // Holds the worker in a window job until the returned promise is set.
  std::promise<void> hold_worker() {
    std::promise<void> release;
    auto released = std::make_shared<std::shared_future<void>>(release.get_future().share());
    // A promise cannot be copied, so the job shares it. The shared pointer also keeps it alive for
    // a job that outlasts this function.
    auto started = std::make_shared<std::promise<void>>();
    auto running = started->get_future();
    EXPECT_TRUE(records::send_shortcut_command(app(), records::RunOnWorker{[released, started](shell::App&) {
                                                 started->set_value();
                                                 released->wait();
                                               }})
                    .ok());
    // Once this is ready the worker is inside the job, so whatever the caller sends next is
    // certain to queue behind it.
    EXPECT_EQ(running.wait_for(kLimit), std::future_status::ready);
    // The caller owns the release. Destroying the promise unset also ends the wait, since an
    // abandoned future becomes ready.
    return release;
  }
};

TEST_F(ShortcutActions, TheCoachActionsReachTheOverlayPageAndReleasesDoNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"Control+Digit1", "help"},   {"Control+Numpad1", "help"}, {"Control+Digit2", "say"},
      {"Control+Digit3", "ask"},    {"Control+Digit4", "recap"}, {"Control+Slash", "open-shortcuts"},
  };
  // Releases go first, while the event list is still empty, so a release that acted would show up
  // on its own.
  for (const auto& [accelerator, action] : cases) press_ok(accelerator, "released");
  drain();
  EXPECT_TRUE(events("shortcut-overlay-action").empty()) << "a release does nothing";

  for (const auto& [accelerator, action] : cases) press_ok(accelerator);
  drain();
  auto heard = events("shortcut-overlay-action");
  // Stops the test on a wrong count, because the loop below indexes both lists. Events are
  // expected in the order of the presses, with both Digit1 and Numpad1 giving help.
  ASSERT_EQ(heard.size(), std::size(cases));
  for (std::size_t i = 0; i < heard.size(); ++i)
    EXPECT_EQ(heard[i], (shell::Json{{"action", cases[i].second}, {"accelerated", false}})) << cases[i].first;
  EXPECT_TRUE(events("shortcut-action-error").empty());
}

// The press is taken at the current epoch, the job ahead of it moves the epoch on, and the worker
// then finds the press out of date. A press made after the job carries the new epoch and acts.
TEST_F(ShortcutActions, APressQueuedBehindAWindowJobIsDropped) {
  auto release = hold_worker();
  // The next job is queued before the press and moves the epochs on when it runs.
  ASSERT_TRUE(records::send_shortcut_command(app(), records::RunOnWorker{[](shell::App&) {}}).ok());
  press_ok("Control+Digit1");
  release.set_value();
  drain();
  EXPECT_TRUE(events("shortcut-overlay-action").empty());

  press_ok("Control+Digit1");
  drain();
  EXPECT_EQ(events("shortcut-overlay-action").size(), 1u) << "a press after the job acts";
}

TEST_F(ShortcutActions, ACancelPressAfterTheOverlayDisarmedItIsIgnored) {
  set_cancel_enabled(true);
  press_ok("Escape");
  drain();
  // Shows that the armed key works and sets the baseline of one event for the count at the end.
  ASSERT_EQ(events("shortcut-overlay-action"), std::vector<shell::Json>({{{"action", "cancel"}, {"accelerated", false}}}));

  // The main thread is held, so the disarm's unregistering waits and the
  // press still reaches the worker, behind the disarm.
  std::promise<void> release;
  auto released = release.get_future().share();
  ASSERT_TRUE(app().run_on_main_thread([released] { released.wait(); }).ok());
  auto [tx, rx] = make_oneshot<bool>();
  ASSERT_TRUE(records::send_shortcut_command(app(), records::SetCancelEnabled{false, std::move(tx)}).ok());
  // Escape is still registered here, so the key gets through. Only the worker's own record that
  // cancel is disarmed can stop it.
  press_ok("Escape");
  release.set_value();
  EXPECT_TRUE(rx.wait().has_value());
  drain();
  EXPECT_EQ(events("shortcut-overlay-action").size(), 1u);
  EXPECT_FALSE(hotkeys().registered(hotkey("Escape")));
}

// The pressed arrow becomes the command's own binding, right being dx 1 and dy 0, and Shift makes
// it fast. The full table travels with it.
TEST_F(ShortcutActions, AnAcceleratedMovePostsFastKeyboardMotionWithEveryMoveAndResizeBinding) {
  press_ok("Control+Shift+ArrowRight");
  // A null answer counts as accepted, so no error event may follow.
  auto posted = take_posted_motion(shell::Json(nullptr));
  ASSERT_TRUE(posted.has_value()) << "nothing reached the motion mailbox";
  EXPECT_EQ(posted->kind, OverlayMotionKind::KeyboardMotion);
  EXPECT_EQ(posted->binding.mode, MotionMode::Move);
  EXPECT_EQ(posted->binding.dx, 1);
  EXPECT_EQ(posted->binding.dy, 0);
  EXPECT_TRUE(posted->binding.fast);

  // Two modes, four arrows, and each with and without Shift: 2 x 4 x 2 = 16, of which 8 are fast.
  ASSERT_EQ(posted->bindings.size(), 16u);
  std::size_t fast = 0;
  for (const auto& binding : posted->bindings) {
    fast += binding.fast ? 1 : 0;
    // Control is the base for moving and Alt for resizing; fast only adds Shift. A fast resize
    // must therefore carry Alt and Shift and nothing else.
    const std::uint8_t base = binding.mode == MotionMode::Move ? overlay::kMotionCtrl : overlay::kMotionAlt;
    EXPECT_EQ(binding.modifiers, binding.fast ? base | overlay::kMotionShift : base);
  }
  EXPECT_EQ(fast, 8u);
  const OverlayMotionBinding alt_shift_down{MotionMode::Resize, 0, 1, true, overlay::kMotionAlt | overlay::kMotionShift, overlay::kArrowDown};
  EXPECT_NE(std::find(posted->bindings.begin(), posted->bindings.end(), alt_shift_down), posted->bindings.end());
  drain();
  EXPECT_TRUE(events("shortcut-action-error").empty());
}

TEST_F(ShortcutActions, AFailedActionIsLoggedAndToldToThePagesUnderItsActionId) {
  // A refused motion answer is a move failure, accelerated or not.
  press_ok("Control+Shift+ArrowLeft");
  // Taken before the motion worker is stopped below, so the first failure comes from the answer
  // and the second from posting.
  ASSERT_TRUE(take_posted_motion(err("overlay geometry unavailable")).has_value());
  // With the motion worker gone, the window command cannot be posted.
  overlay::stop_overlay_motion_worker(motion());
  press_ok("Control+Home");
  drain();

  // The accelerated press is told as move_window, not accelerate_window, since the id follows the
  // entry name. The cause stays out of the payload.
  EXPECT_EQ(events("shortcut-action-error"),
            std::vector<shell::Json>({{{"action", "move_window"}, {"error", "shortcut_action_failed"}},
                                      {{"action", "reset_window"}, {"error", "shortcut_action_failed"}}}));
  EXPECT_EQ(::briva::testing::count_logged("shortcut action failed"), 2u);
}

TEST_F(ShortcutActions, KeyboardMotionRefusesWhatTheMotionWorkerCannotTake) {
  auto plan = records::compile_shortcut_plan(records::default_global_shortcuts());
  ASSERT_TRUE(plan.ok());
  auto motion_entries = collect_motion_bindings(*plan);
  ASSERT_EQ(motion_entries.size(), 16u);

  // Repeats valid entries up to one above the limit, 33, so that the count is the only thing
  // wrong.
  auto too_many = motion_entries;
  while (too_many.size() < kMaxMotionBindings + 1) too_many.push_back(motion_entries[too_many.size() % 16]);
  auto not_arrow = motion_entries;
  // One bad entry among 16 is enough: the whole table is refused and not just that entry.
  not_arrow[3].hotkey.key = "KeyA";
  auto unknown = motion_entries;
  unknown[5].action = "move-sideways";

  // The first three rows press a valid direction with a bad table, the last a bad direction with a
  // valid table, so each error has a single cause.
  struct Case {
    const char* name;
    std::string action;
    std::vector<records::ShortcutPlanEntry> entries;
    std::string error;
  };
  const Case cases[] = {
      {"33 bindings", "move-left", too_many, "too many overlay motion bindings"},
      {"a key that is no arrow", "move-left", not_arrow, "overlay motion bindings must use arrow keys"},
      {"an unknown binding", "move-left", unknown, "unknown overlay motion binding"},
      {"an unknown pressed direction", "move-around", motion_entries, "unknown overlay motion direction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called on the test thread with nobody answering the mailbox. This works because a refusal
    // comes before anything is posted.
    auto answer = start_keyboard_motion(app(), c.action, false, c.entries);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.error);
  }
  // One look after the loop covers all the rows, as nothing empties the slot in between.
  std::lock_guard lock(motion().mutex);
  EXPECT_FALSE(motion().slot_motion.has_value()) << "nothing was posted";
}

TEST_F(ShortcutActions, KeyboardMotionDoesNothingWhileTheOverlayIsInactive) {
  // Cleared by hand while the hotkeys are still live, as when the overlay goes away just after a
  // press.
  runtime().overlay_active = false;
  auto plan = records::compile_shortcut_plan(records::default_global_shortcuts());
  ASSERT_TRUE(plan.ok());
  // Ok and not an error: an inactive overlay is an ordinary case, and an error would be told to
  // the pages as a failed action.
  EXPECT_TRUE(start_keyboard_motion(app(), "resize-up", false, collect_motion_bindings(*plan)).ok());
  std::lock_guard lock(motion().mutex);
  EXPECT_FALSE(motion().slot_motion.has_value());
}

}  // namespace
}  // namespace briva::shortcuts::testing
