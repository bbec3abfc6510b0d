// The toggle shortcut against the windows: pressed through the simulated
// facility, it hides what is shown without taking the focus from the
// user's application and brings back what it hid; it refuses to hide
// without a registered way back, and it undoes a hide that failed half-way.
#include <future>

#include <gtest/gtest.h>

#include "overlay/window_visibility.hpp"
#include "records/meeting_prompt_state.hpp"
#include "settings/log_capture.hpp"
#include "shortcuts/app_windows_toggle.hpp"
#include "shortcuts/shortcut_desk.hpp"
#include "windows/home_window.hpp"
#include "windows/window_reveal.hpp"
#include "windows/window_test_fixture.hpp"

namespace briva::shortcuts {
namespace {

using ::briva::testing::count_logged;
using windows::testing::kUserApp;

// Presses the toggle hotkey against simulated windows and checks what the worker did to
// visibility, focus and registrations. A test puts windows on screen with show_home and
// show_overlay_for, calls press_toggle, which returns only after the worker has handled the key,
// and then reads the flags the toggle left behind. Emitted events are copied into two vectors by
// an observer, and each access to those vectors takes events_mutex_.
class ToggleShortcut : public windows::testing::WindowDesk {
 protected:
  // Old log lines go first because tests compare absolute counts. The setup hook must be in place
  // before start(), while the observer joins after it, so events emitted during start-up are not
  // recorded.
  void SetUp() override {
    ::briva::testing::clear_logged_lines();
    extra_setup_ = [this](shell::App& a) {
      a.manage(std::make_shared<records::MeetingPromptState>(true));
      // Before the worker's first sync.
      if (toggle_held_elsewhere_) test_.hotkeys->hold_elsewhere(testing::hotkey("Control+Enter"), true);
    };
    start();
    app().observe_emits([this](const std::string&, const std::string& event, const shell::Json& payload) {
      std::lock_guard lock(events_mutex_);
      if (event == "shortcut-action-error") action_errors_.push_back(payload);
      if (event == "shortcut-overlay-action") overlay_actions_.push_back(payload);
    });
  }

  // Home is created on the worker, then the focus goes to an outside program, so a later check can
  // tell whether the toggle took it away.
  void show_home() {
    on_worker(windows::ensure_home_window);
    focus().focus_external("meeting-app");
    ASSERT_TRUE(window_is_shown(app(), "home"));
  }
  // The meeting is bound before the reveal, since the named hotkeys go live only with both a
  // meeting and a shown overlay.
  void show_overlay_for(const std::string& meeting) {
    state().lock()->current_meeting_id = meeting;
    auto overlay_window = window("main");
    auto revealed = on_worker_value<Status>([overlay_window](shell::App& a) { return windows::reveal_window_on_main_thread(a, overlay_window, false); });
    ASSERT_TRUE(revealed.ok()) << revealed.error();
    ASSERT_TRUE(window_is_shown(app(), "main"));
    // The sync after the job makes the meeting's hotkeys live.
    ASSERT_TRUE(::briva::testing::wait_until([&] { return test_.hotkeys->registered(testing::hotkey("Control+Digit1")); }));
  }
  // One press of Control+Enter, handled once this returns.
  void press_toggle() {
    auto pressed = testing::press(app(), "Control+Enter");
    ASSERT_TRUE(pressed.ok()) << pressed.error();
    // The press is only handed over above. This wait lets callers read windows and flags at once.
    drain_worker();
  }
  bool hidden_by_toggle() { return app().try_state<overlay::VisibilityRuntime>()->hidden_by_toggle.load(); }
  // Separate from hidden_by_toggle: when the meeting ends during a hide, the next press clears
  // that flag while the overlay stays parked.
  bool parked() { return state().lock()->overlay_parked; }
  // Returns a copy, so the comparison runs without the lock.
  std::vector<shell::Json> action_errors() {
    std::lock_guard lock(events_mutex_);
    return action_errors_;
  }

  // Read by the setup hook during SetUp, so a derived fixture has to set it in its constructor; a
  // test body would be too late.
  bool toggle_held_elsewhere_ = false;
  std::mutex events_mutex_;
  std::vector<shell::Json> action_errors_;
  std::vector<shell::Json> overlay_actions_;
};

class ToggleHeldElsewhere : public ToggleShortcut {
 protected:
  ToggleHeldElsewhere() { toggle_held_elsewhere_ = true; }
};

// Pages get this fixed code whatever went wrong. The text of an injected fault is not part of the
// payload.
const shell::Json kToggleFailed{{"action", "toggle_overlay"}, {"error", "shortcut_action_failed"}};

TEST_F(ToggleShortcut, HidesOverlayAndHomeAndBringsBothBackWhileTheUserKeepsTheFocus) {
  show_home();
  // Parking moves the overlay, so it gets a known place first. The second press must bring it back
  // to exactly 300, 200.
  ASSERT_TRUE(window("main")->set_position({300, 200}).ok());
  show_overlay_for("meeting-1");
  auto prompt = app().try_state<records::MeetingPromptState>();
  // The prompt is planted by hand: the flag here and a plain window with the matching label below.
  // The hide has to clear both.
  prompt->shown = true;
  on_main([&] { ::briva::testing::make_plain_window(app(), "meeting-prompt", {100, 100}, {300, 200}, true); });

  press_toggle();
  EXPECT_TRUE(hidden_by_toggle());
  EXPECT_TRUE(parked());
  EXPECT_FALSE(window_is_shown(app(), "main"));
  EXPECT_FALSE(window("home")->is_visible());
  EXPECT_EQ(focus().owner(), kUserApp);
  // Activation is blocked only for the duration of a hide. A block left on would outlast the
  // press.
  EXPECT_FALSE(focus().activation_blocked());
  EXPECT_EQ(window("meeting-prompt"), nullptr) << "the meeting prompt is closed";
  EXPECT_FALSE(prompt->shown.load());
  EXPECT_EQ(prompt->generation.load(), 1u);
  EXPECT_FALSE(test_.hotkeys->registered(testing::hotkey("Control+Digit1"))) << "only the toggle stays";
  EXPECT_TRUE(test_.hotkeys->registered(testing::hotkey("Control+Enter")));

  press_toggle();
  EXPECT_FALSE(hidden_by_toggle());
  EXPECT_FALSE(parked());
  EXPECT_TRUE(window_is_shown(app(), "main"));
  EXPECT_EQ(window("main")->snapshot().position, (shell::PhysicalPosition{300, 200}));
  EXPECT_TRUE(window_is_shown(app(), "home"));
  EXPECT_EQ(focus().owner(), kUserApp);
  EXPECT_TRUE(test_.hotkeys->registered(testing::hotkey("Control+Digit1")));
  EXPECT_TRUE(action_errors().empty());
}

// Both presses are taken under one action epoch, which then moves on by one before they are
// handled. The named press is stale by then and dropped, while the toggle acts regardless.
TEST_F(ToggleShortcut, TheToggleStillActsAfterTheActionEpochMovedWhileNamedPressesAreDropped) {
  show_home();
  show_overlay_for("meeting-1");
  // The main thread is held, so the worker stalls registering the cancel
  // hotkey and both presses wait behind it.
  std::promise<void> release;
  // A shared future can be copied into the job, which a plain future cannot.
  auto released = release.get_future().share();
  ASSERT_TRUE(app().run_on_main_thread([released] { released.wait(); }).ok());
  auto [tx, rx] = make_oneshot<bool>();
  ASSERT_TRUE(records::send_shortcut_command(app(), records::SetCancelEnabled{true, std::move(tx)}).ok());
  for (const char* accelerator : {"Control+Digit1", "Control+Enter"}) {
    auto pressed = testing::press(app(), accelerator);
    ASSERT_TRUE(pressed.ok()) << pressed.error();
  }
  // What an interruption does between the presses and their dispatch.
  ++app().try_state<records::ShortcutRuntime>()->action_epoch;
  // Has to come before the two waits below: both need the worker, and the worker is itself waiting
  // for the main thread.
  release.set_value();
  ASSERT_TRUE(rx.wait().has_value());
  drain_worker();

  EXPECT_TRUE(hidden_by_toggle());
  EXPECT_FALSE(window("home")->is_visible());
  std::lock_guard lock(events_mutex_);
  EXPECT_TRUE(overlay_actions_.empty()) << "quick_help was dropped";
}

// The overlay was not shown before the hide, so neither press may reveal it. Only what was on
// screen takes part.
TEST_F(ToggleShortcut, WithOnlyHomeShownAndNoMeetingItHidesAndShowsHome) {
  show_home();
  press_toggle();
  EXPECT_TRUE(hidden_by_toggle());
  EXPECT_FALSE(window("home")->is_visible());
  EXPECT_FALSE(window("main")->is_visible()) << "the overlay stays as it was";

  press_toggle();
  EXPECT_FALSE(hidden_by_toggle());
  EXPECT_TRUE(window_is_shown(app(), "home"));
  EXPECT_FALSE(window("main")->is_visible());
}

// Home was never shown in this test, yet the second press reveals it: with no meeting left, the
// overlay has no reason to return and the user still needs a window.
TEST_F(ToggleShortcut, AMeetingThatEndedWhileHiddenBringsBackHomeAndNotTheOverlay) {
  show_overlay_for("meeting-1");
  press_toggle();
  ASSERT_TRUE(hidden_by_toggle());
  ASSERT_TRUE(parked());
  state().lock()->current_meeting_id.reset();

  press_toggle();
  EXPECT_FALSE(hidden_by_toggle());
  EXPECT_TRUE(window_is_shown(app(), "home"));
  EXPECT_TRUE(parked());
  EXPECT_FALSE(window_is_shown(app(), "main"));
}

// A minimised window does not count as shown, so the first press takes the reveal path instead of
// hiding.
TEST_F(ToggleShortcut, AMinimisedHomeWithoutAMeetingCountsAsNothingShownAndIsRevealed) {
  show_home();
  on_main([&] { ASSERT_TRUE(window("home")->minimize().ok()); });
  press_toggle();
  EXPECT_FALSE(hidden_by_toggle());
  EXPECT_TRUE(window_is_shown(app(), "home"));
}

TEST_F(ToggleHeldElsewhere, WithoutARegisteredToggleHidingIsRefused) {
  show_home();
  ASSERT_FALSE(app().try_state<records::ShortcutRuntime>()->return_shortcut_ready.load());

  // Called directly on the worker, because a press cannot arrive through a hotkey that another
  // program holds.
  auto answer = on_worker_value<Status>(toggle_app_windows);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "shortcut_return_unavailable");
  EXPECT_FALSE(hidden_by_toggle());
  EXPECT_TRUE(window_is_shown(app(), "home"));
}

// Hiding moves the overlay, so a fault on Move breaks it part of the way. Both windows must end up
// shown, with the focus still outside.
TEST_F(ToggleShortcut, AFailedParkIsUndoneAndReported) {
  show_home();
  show_overlay_for("meeting-1");
  // Planted after the overlay is up, so that it strikes the hide and not the preparation.
  window("main")->inject_fault(shell::WindowOp::Move, "SetWindowPos failed");

  press_toggle();
  EXPECT_FALSE(hidden_by_toggle()) << "the toggle went back";
  EXPECT_TRUE(window_is_shown(app(), "main"));
  EXPECT_TRUE(window_is_shown(app(), "home"));
  EXPECT_EQ(focus().owner(), kUserApp);
  EXPECT_EQ(action_errors(), std::vector<shell::Json>{kToggleFailed});
  EXPECT_EQ(count_logged("shortcut action failed"), 1u);
  // Zero here means the undo itself worked; the single line counted above reports the original
  // failure.
  EXPECT_EQ(count_logged("partial hide recovery failed"), 0u);
}

TEST_F(ToggleShortcut, AFailedHomeHideLeavesNoGuardAndAFailedRecoveryIsLogged) {
  show_home();
  window("home")->inject_fault(shell::WindowOp::Hide, "ShowWindow failed");
  // Each fault is spent by one call. The hide uses the first and the recovery the second, so the
  // next press can show the window again.
  window("home")->inject_fault(shell::WindowOp::Show, "ShowWindow failed");

  press_toggle();
  EXPECT_EQ(count_logged("partial hide recovery failed"), 1u);
  EXPECT_EQ(action_errors(), std::vector<shell::Json>{kToggleFailed});
  EXPECT_FALSE(focus().activation_blocked());
  // Clearing the flag here would make the next press start from a state in which nothing was
  // hidden.
  EXPECT_TRUE(hidden_by_toggle()) << "still marked hidden: the next press tries to bring it back";

  // Without a meeting the home window comes back with the focus.
  press_toggle();
  EXPECT_FALSE(hidden_by_toggle());
  EXPECT_TRUE(window_is_shown(app(), "home"));
  EXPECT_EQ(focus().owner(), "window:home");
}

TEST(WindowIsShown, OverlapsAMonitorButTouchingEdgesDoNot) {
  ::briva::testing::TempDir dir;
  auto test = ::briva::testing::make_test_app(dir.path(), {});
  ::briva::testing::RunningApp running(test.app);
  auto& app = *test.app;
  std::shared_ptr<shell::Window> probe;
  running.on_main([&] { probe = ::briva::testing::make_plain_window(app, "home", {0, 0}, {200, 100}, true); });
  // The probe is 200 x 100, so at -199, -99 exactly one pixel lies on the monitor and it counts as
  // shown. At -200, 0 its right edge ends at x = 0, which only touches. At 1919, 1079 one pixel is
  // left in the far corner, and at x = 1920 none.
  struct Case {
    shell::PhysicalPosition at;
    bool shown;
  };
  // The desk is one 1920 x 1080 monitor at the origin.
  const Case cases[] = {
      {{0, 0}, true},      {{-199, -99}, true},  {{1919, 1079}, true}, {{-200, 0}, false},
      {{1920, 0}, false},  {{0, -100}, false},   {{0, 1080}, false},   {{-5000, -5000}, false},
  };
  for (const auto& c : cases) {
    running.on_main([&] { ASSERT_TRUE(probe->set_position(c.at).ok()); });
    EXPECT_EQ(window_is_shown(app, "home"), c.shown) << c.at.x << "," << c.at.y;
  }
  running.on_main([&] { ASSERT_TRUE(probe->minimize().ok()); });
  EXPECT_FALSE(window_is_shown(app, "home")) << "minimised";
  running.on_main([&] { ASSERT_TRUE(probe->hide().ok()); });
  EXPECT_FALSE(window_is_shown(app, "home")) << "hidden";
  // No window with this label was created in this app, and the answer is a plain false.
  EXPECT_FALSE(window_is_shown(app, "main")) << "missing";
}

}  // namespace
}  // namespace briva::shortcuts
