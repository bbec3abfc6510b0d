// Which hotkeys are live in which situation, and what the status says.
#include <algorithm>

#include <gtest/gtest.h>

#include "overlay/window_visibility.hpp"
#include "records/app_state.hpp"
#include "shortcuts/registration_sync.hpp"
#include "shortcuts/shortcut_desk.hpp"

namespace briva::shortcuts::testing {
namespace {

using records::ShortcutContext;

// The named actions of the default table and one of their hotkeys.
const std::pair<const char*, const char*> kNamed[] = {
    {"quick_help", "Control+Digit1"}, {"open_shortcuts", "Control+Slash"}, {"move_window", "Control+ArrowLeft"},
    {"resize_window", "Alt+ArrowDown"}, {"accelerate_window", "Control+Shift+ArrowUp"}, {"change_monitor", "Control+PageDown"},
    {"reset_window", "Control+Home"},
};

// Checks which hotkeys the worker keeps registered as the meeting, the toggle flag and the
// windows' contexts change. A test alters one of these, calls sync() or set_context(), and
// compares up to three views that must agree: the simulated hotkey facility, the status record
// from state(), and the runtime's atomics. The record is a snapshot, so it has to be fetched again
// after each change.
class RegistrationSync : public ShortcutDesk {
 protected:
  void SetUp() override { start(); }

  // Fits only situations without failures, since it expects active to equal registered. A refused
  // hotkey leaves its action inactive without being suspended. One snapshot serves the whole loop,
  // and one sample hotkey stands for each action.
  void expect_named(bool registered, bool suspended) {
    auto now = state();
    for (const auto& [action, accelerator] : kNamed) {
      SCOPED_TRACE(action);
      EXPECT_EQ(hotkeys().registered(hotkey(accelerator)), registered);
      EXPECT_EQ(now.registrations.at(action).suspended, suspended);
      EXPECT_EQ(now.registrations.at(action).active, registered);
    }
  }
  // Kept apart from expect_named because the toggle has its own status field and follows its own
  // rule: it stays live where the named actions are withdrawn.
  bool toggle_registered() { return hotkeys().registered(hotkey("Control+Enter")); }
};

TEST_F(RegistrationSync, WithoutAMeetingOnlyTheToggleIsLive) {
  EXPECT_TRUE(toggle_registered());
  expect_named(false, true);
  auto now = state();
  EXPECT_TRUE(now.toggle_overlay.active);
  // The default setting is written as CommandOrControl+Enter; the status gives the resolved form.
  EXPECT_EQ(now.toggle_overlay.accelerators, std::vector<std::string>{"Control+Enter"});
  // Suspended actions keep their entries, so the table is complete even when only the toggle is
  // live.
  EXPECT_EQ(now.registrations.size(), 12u);
  EXPECT_TRUE(runtime().return_shortcut_ready.load());
  EXPECT_FALSE(runtime().overlay_active.load());
}

TEST_F(RegistrationSync, ABoundMeetingWithTheOverlayShownMakesTheNamedActionsLive) {
  reveal_overlay_for_meeting();
  sync();
  expect_named(true, false);
  EXPECT_TRUE(runtime().overlay_active.load());
  auto now = state();
  EXPECT_TRUE(hotkeys().registered(hotkey("Control+Numpad1"))) << "keypad twin";
  // Four arrows for moving with Control+Shift and four for resizing with Alt+Shift make 8.
  EXPECT_EQ(now.registrations.at("accelerate_window").accelerators.size(), 8u);
  // Cancel waits until the overlay arms it.
  EXPECT_TRUE(now.registrations.at("cancel_response").suspended);
  EXPECT_FALSE(hotkeys().registered(hotkey("Escape")));
  // Arming is a condition on top of the meeting and the shown overlay, and taking it back
  // withdraws Escape while the other hotkeys stay.
  set_cancel_enabled(true);
  EXPECT_TRUE(hotkeys().registered(hotkey("Escape")));
  EXPECT_TRUE(state().registrations.at("cancel_response").active);
  set_cancel_enabled(false);
  EXPECT_FALSE(hotkeys().registered(hotkey("Escape")));
}

TEST_F(RegistrationSync, WindowsHiddenByTheToggleWithdrawTheNamedActions) {
  reveal_overlay_for_meeting();
  sync();
  // Read after the first sync, so that only the withdrawal below can account for the change.
  const auto epoch = runtime().action_epoch.load();
  // Set by hand, without hiding a window: the flag alone must make the sync withdraw the named
  // actions.
  app().try_state<overlay::VisibilityRuntime>()->hidden_by_toggle = true;
  sync();
  expect_named(false, true);
  EXPECT_TRUE(toggle_registered());
  EXPECT_FALSE(runtime().overlay_active.load());
  EXPECT_GT(runtime().action_epoch.load(), epoch) << "keyboard motion stops";
}

// Editing withdraws the named actions only when its window is in front, a modal does so from
// behind as well, and capture in front takes the toggle too. The rows share one desk, so each sets
// both focus and context anew.
TEST_F(RegistrationSync, ContextsOfTheWindowsDecideWhatStays) {
  reveal_overlay_for_meeting();
  show("home");
  struct Case {
    const char* name;
    ShortcutContext home;
    bool home_in_front;
    bool named_live;
    bool toggle_live;
    // Empty stands for an accepted report.
    const char* reply_error = "";
  };
  const Case cases[] = {
      {"editing in the foreground", ShortcutContext::Editing, true, false, true},
      {"editing behind another program", ShortcutContext::Editing, false, true, true},
      // The reply speaks of the window's own report: its hotkeys stay.
      {"capture behind another program", ShortcutContext::Capture, false, true, true, "shortcut_suspend_failed"},
      {"capture in the foreground", ShortcutContext::Capture, true, false, false},
      {"modal behind another program", ShortcutContext::Modal, false, false, true},
      {"normal in the foreground", ShortcutContext::Normal, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The focus has to be settled before the report, because the outcome depends on whether the
    // reporting window is in front at that moment.
    if (c.home_in_front) focus("home");
    else app().focus().focus_external("meeting-app");
    auto answer = set_context("home", c.home);
    EXPECT_EQ(answer.ok() ? "" : answer.error(), c.reply_error);
    EXPECT_EQ(hotkeys().registered(hotkey("Control+Digit1")), c.named_live);
    EXPECT_EQ(toggle_registered(), c.toggle_live);
    // Readiness follows the toggle's registration, and without it hiding is refused.
    EXPECT_EQ(runtime().return_shortcut_ready.load(), c.toggle_live);
    EXPECT_EQ(state().registrations.at("quick_help").suspended, !c.named_live);
  }
}

// The action has two hotkeys, Digit1 and its keypad twin. One refusal is enough to make it
// inactive, yet only the refused hotkey is listed, and other actions are untouched.
TEST_F(RegistrationSync, AHotkeyHeldElsewhereFailsAloneAndIsRetried) {
  hotkeys().hold_elsewhere(hotkey("Control+Digit1"), true);
  reveal_overlay_for_meeting();
  sync();
  auto now = state();
  const auto& help = now.registrations.at("quick_help");
  EXPECT_EQ(help.error, "shortcut_unavailable");
  EXPECT_EQ(help.failed_accelerators, std::vector<std::string>{"Control+Digit1"});
  EXPECT_FALSE(help.active);
  EXPECT_TRUE(now.registrations.at("quick_say").active);
  EXPECT_EQ(now.registrations.at("quick_say").error, std::nullopt);

  // Nothing else changes before the next sync, so the sync itself must try the failed hotkey
  // again.
  hotkeys().hold_elsewhere(hotkey("Control+Digit1"), false);
  sync();
  EXPECT_EQ(state().registrations.at("quick_help").error, std::nullopt);
  EXPECT_TRUE(hotkeys().registered(hotkey("Control+Digit1")));
}

TEST_F(RegistrationSync, AnUnregisterFailureShowsAsRestoreFailed) {
  reveal_overlay_for_meeting();
  sync();
  // Planted while the hotkey is registered; ending the meeting then asks for the release that
  // fails.
  hotkeys().fail_unregister(hotkey("Control+Digit2"), "X11 refused to release the key grab");
  app().try_state<records::AppState>()->lock()->current_meeting_id.reset();
  sync();
  auto now = state();
  const auto& say = now.registrations.at("quick_say");
  EXPECT_EQ(say.error, "shortcut_restore_failed");
  EXPECT_EQ(say.failed_accelerators, std::vector<std::string>{"Control+Digit2"});
  // The hotkey is listed both as failed and as held, because the facility still has it. The code
  // also differs from the one for a refused registration.
  EXPECT_NE(std::find(say.accelerators.begin(), say.accelerators.end(), "Control+Digit2"), say.accelerators.end());
  EXPECT_TRUE(hotkeys().registered(hotkey("Control+Digit2")));
}

TEST_F(RegistrationSync, CaptureWithAHotkeyThatStaysIsRefused) {
  // Capture takes hotkeys away only from the front, so without this the call would fail for
  // another reason.
  focus("home");
  hotkeys().fail_unregister(hotkey("Control+Enter"), "X11 refused to release the key grab");
  auto answer = set_context("home", ShortcutContext::Capture);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "shortcut_suspend_failed");
  // False although Control+Enter is still registered: a toggle that could not be withdrawn cleanly
  // does not count as a way back.
  EXPECT_FALSE(runtime().return_shortcut_ready.load());
}

TEST_F(RegistrationSync, TwoSyncsWithoutChangeEmitOneEvent) {
  // Counted after start-up, whose own events are left out. The reveal and two syncs together may
  // add one event, so a sync that finds the same status stays silent.
  const auto before = events("shortcut-status-changed").size();
  reveal_overlay_for_meeting();
  sync();
  sync();
  EXPECT_EQ(events("shortcut-status-changed").size(), before + 1);
}

// Starting from epoch e, home's first report gives e + 1 and its repeat changes nothing; main's
// first report then gives e + 2. Reports are compared per window, so main is new although home
// already said the same.
TEST_F(RegistrationSync, EachWindowsFirstReportBumpsTheActionEpochOnce) {
  auto epoch = runtime().action_epoch.load();
  for (const char* label : {"home", "main"}) {
    ASSERT_TRUE(set_context(label, ShortcutContext::Normal).ok());
    EXPECT_EQ(runtime().action_epoch.load(), epoch + 1) << label;
    epoch = runtime().action_epoch.load();
    ASSERT_TRUE(set_context(label, ShortcutContext::Normal).ok());
    EXPECT_EQ(runtime().action_epoch.load(), epoch) << label << " again";
  }
  // A separate counter from the action epoch, read just before the capture so that exactly one
  // step can be checked.
  const auto hotkey_epoch = runtime().hotkey_epoch.load();
  (void)set_context("home", ShortcutContext::Capture);
  EXPECT_EQ(runtime().hotkey_epoch.load(), hotkey_epoch + 1) << "capture moves the hotkey epoch";
}

// Several entries share one id: the direction or target after the dash is dropped, so move-down is
// reported under move_window.
TEST(ShortcutActionIds, FollowTheEntryNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"help", "quick_help"}, {"say", "quick_say"},     {"ask", "quick_questions"},        {"recap", "quick_recap"},
      {"cancel", "cancel_response"}, {"reset", "reset_window"}, {"open-shortcuts", "open_shortcuts"},
      {"move-down", "move_window"}, {"resize-left", "resize_window"}, {"monitor-next", "change_monitor"},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(shortcut_action_id(records::ShortcutPlanEntry{false, name, false, {}}), id);
  // The leading flag marks the toggle and decides alone; the entry name is empty here.
  EXPECT_EQ(shortcut_action_id(records::ShortcutPlanEntry{true, "", false, {}}), "toggle_overlay");
}

// Comparing the dumped text pins field order and written-out nulls. Only the hotkey list is filled
// in, so the remaining values are the record's defaults: active, not suspended, no error.
TEST(ShortcutStatusJson, IsCompactInFieldOrderWithNulls) {
  records::ShortcutStatus status;
  status.accelerators = {"Control+Digit1"};
  EXPECT_EQ(records::shortcut_status_to_json(status).dump(),
            R"({"active":true,"error":null,"accelerators":["Control+Digit1"],"failed_accelerators":[],"suspended":false})");
  records::GlobalShortcutsState state;
  state.settings = records::default_global_shortcuts();
  // Only the two ends are compared, which leaves the settings in between free to change.
  const auto text = records::global_shortcuts_state_to_json(state).dump();
  EXPECT_TRUE(text.starts_with(R"({"settings":{"toggle_overlay":{"accelerator":"CommandOrControl+Enter"},"quick_help")")) << text;
  EXPECT_TRUE(text.ends_with(R"("registrations":{},"revision":1,"migration_warning":null})")) << text;
}

}  // namespace
}  // namespace briva::shortcuts::testing
