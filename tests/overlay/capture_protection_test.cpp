// The window mechanics of stealth mode on the window model: exclusion from
// capture, extended style, nudge, taskbar and tray, and screenshot holds.
#include <gtest/gtest.h>

#include <limits>

#include "overlay/capture_protection.hpp"
#include "overlay/protection_desk.hpp"
#include "overlay/window_visibility.hpp"

namespace briva::overlay {
namespace {

using shell::kAffinityExcludeFromCapture;
using shell::kAffinityNone;
using shell::kExStyleAppWindow;
using shell::kExStyleToolWindow;

// The tests find log lines by these exact texts, so they must change together with the code that
// logs them. They say that the work is put off because the window is hidden, that a resize nudge
// followed a style change, and that the nudge was skipped.
constexpr const char* kDeferred = "stealth: отложено — окно скрыто (ляжет на show)";
constexpr const char* kNudged = "stealth: resize-пинок после смены стиля (анти-белый-экран)";
constexpr const char* kNudgeSkipped = "stealth: resize-пинок пропущен (minimized/maximized)";

// Each helper runs one operation on the main thread and hands its result back to the test thread.
// Only apply takes the job lock; hold and release go without it.
class CaptureProtectionTest : public testing::ProtectionDesk {
 protected:
  // As the stealth and re-apply jobs run it: on the main thread, under the job lock.
  Status apply(bool enabled) {
    Status result;
    on_main([&] {
      std::lock_guard job_lock(runtime().mutex);
      // Written through a reference and read right after on_main, so the helper relies on on_main
      // returning once the lambda has run.
      result = apply_stealth(app(), enabled);
    });
    return result;
  }
  Result<std::uint64_t> hold() {
    // Starts as an error, so a lambda that never ran cannot pass for a token.
    Result<std::uint64_t> result = err("not run");
    on_main([&] { result = hold_capture_exclusion(app()); });
    return result;
  }
  Status release(std::uint64_t token) {
    Status result;
    on_main([&] { result = release_capture_exclusion(app(), token); });
    return result;
  }
};

TEST_F(CaptureProtectionTest, OnlyTheVisibleOverlayIsProtectedTheHiddenHomeWaitsForItsShow) {
  start(/*stealth=*/false);
  auto overlay = make("main", true);
  auto home = make("home", false);
  const auto home_before = home->snapshot();

  ASSERT_TRUE(apply(true).ok());
  auto s = overlay->snapshot();
  EXPECT_EQ(s.display_affinity, kAffinityExcludeFromCapture);
  // Masking both bits checks two things at once: the tool-window bit is set and the app-window bit
  // is cleared.
  EXPECT_EQ(s.ex_style & (kExStyleToolWindow | kExStyleAppWindow), kExStyleToolWindow);
  EXPECT_TRUE(s.skip_taskbar);
  // The frame change comes first; a nudge adds its own calls after it, so front() is the one to
  // check.
  EXPECT_EQ(calls(*overlay, "SetWindowPos").front()["flags"], 0x37) << "the frame is told of the new style";
  EXPECT_EQ(logs().count_containing(log::Level::Debug, kNudged), 1u);
  EXPECT_FALSE(tray()->visible());

  auto h = home->snapshot();
  EXPECT_EQ(h.display_affinity, home_before.display_affinity);
  EXPECT_EQ(h.ex_style, home_before.ex_style);
  EXPECT_EQ(h.call_trace.size(), 0u) << "the hidden home window is left alone";
  EXPECT_EQ(logs().field(kDeferred, "label"), "home");
  EXPECT_TRUE(logs().has(log::Level::Info, "stealth: applied"));
  // The list names home too, although its change was put off until it is shown.
  EXPECT_EQ(logs().field("stealth: applied", "windows"), R"(["main", "home"])");

  Status shown;
  // Nobody calls apply again here: the show itself must bring the hidden window up to the stored
  // mode.
  on_main([&] { shown = show_and_protect_window(app(), *home); });
  ASSERT_TRUE(shown.ok()) << shown.error();
  h = home->snapshot();
  EXPECT_EQ(h.display_affinity, kAffinityExcludeFromCapture);
  EXPECT_EQ(h.ex_style & kExStyleToolWindow, kExStyleToolWindow);
  EXPECT_TRUE(h.skip_taskbar);
}

TEST_F(CaptureProtectionTest, StealthOffDuringAHoldKeepsTheExclusionUntilTheRelease) {
  start(/*stealth=*/true);
  auto overlay = make("main", true);
  auto home = make("home", true);
  ASSERT_TRUE(apply(true).ok());
  auto token = hold();
  ASSERT_TRUE(token.ok()) << token.error();

  // The exclusion stays while the mode is on or a hold is live, whereas style, taskbar and tray
  // follow the mode alone. Switching off during the hold therefore restores the normal style and
  // the tray icon but leaves the affinity to the release.
  ASSERT_TRUE(apply(false).ok());
  for (const auto& window : {overlay, home}) {
    auto s = window->snapshot();
    EXPECT_EQ(s.display_affinity, kAffinityExcludeFromCapture) << s.label;
    EXPECT_EQ(s.ex_style & (kExStyleToolWindow | kExStyleAppWindow), kExStyleAppWindow) << s.label;
    EXPECT_FALSE(s.skip_taskbar) << s.label;
  }
  EXPECT_TRUE(tray()->visible());
  EXPECT_FALSE(state().enabled);

  // The mode is already off and this is the last hold, so the release itself must lift the
  // exclusion from both windows.
  ASSERT_TRUE(release(*token).ok());
  EXPECT_EQ(overlay->display_affinity(), kAffinityNone);
  EXPECT_EQ(home->display_affinity(), kAffinityNone);
  EXPECT_TRUE(state().holds.empty());
}

TEST_F(CaptureProtectionTest, TheSameModeTwiceChangesNoStyleButSetsTaskbarAndTray) {
  start(/*stealth=*/true);
  auto overlay = make("main", true);
  ASSERT_TRUE(apply(true).ok());
  // Trace and logs are emptied so that the checks below see the second apply alone.
  overlay->clear_call_trace();
  logs().clear();
  // The tray's call is seen by its failure.
  tray()->inject_fault(shell::TrayOp::SetVisible, "tray gone");

  ASSERT_TRUE(apply(true).ok());
  // A style that already matches is not written again, and without a style change there is no
  // nudge. The taskbar flag and the tray are set on every apply, with no such comparison.
  EXPECT_TRUE(calls(*overlay, "SetWindowLongPtrW").empty());
  EXPECT_TRUE(calls(*overlay, "SetWindowPos").empty()) << "no frame change and no nudge";
  EXPECT_EQ(calls(*overlay, "set_skip_taskbar").size(), 1u);
  EXPECT_EQ(logs().field("stealth: tray set_visible failed (non-fatal)", "error"), "tray gone");
  EXPECT_EQ(logs().count_containing(log::Level::Debug, kNudged), 0u);
}

TEST_F(CaptureProtectionTest, AMaximisedOverlayGetsTheStyleWithoutTheNudge) {
  start(/*stealth=*/false);
  auto overlay = make("main", true);
  ASSERT_TRUE(overlay->set_maximized(true).ok());
  const auto size = overlay->snapshot().size;

  ASSERT_TRUE(apply(true).ok());
  auto s = overlay->snapshot();
  EXPECT_EQ(s.ex_style & kExStyleToolWindow, kExStyleToolWindow);
  EXPECT_EQ(s.size, size);
  // The frame still has to learn of the new style, so SetWindowPos is called, but each call
  // carries the frame-change flags and none resizes the maximised window.
  for (const auto& call : calls(*overlay, "SetWindowPos")) EXPECT_EQ(call["flags"], 0x37) << "no resize";
  EXPECT_EQ(logs().field(kNudgeSkipped, "maximized"), "true");
}

TEST_F(CaptureProtectionTest, NudgeFailuresAreLoggedNotReturned) {
  start(/*stealth=*/false);
  auto overlay = make("main", true);
  // The fault hits the nudge alone. By then exclusion and style are in place, so apply returns ok
  // and still logs success.
  overlay->inject_fault(shell::WindowOp::SetSize, "resize refused");
  ASSERT_TRUE(apply(true).ok());
  EXPECT_EQ(logs().field("stealth: пинок (nudge) не прошёл", "error"), "resize refused");
  EXPECT_TRUE(logs().has(log::Level::Info, "stealth: applied"));
}

TEST_F(CaptureProtectionTest, StyleAndTaskbarFailuresComeBackAfterTheOtherWindowsAndTheTray) {
  start(/*stealth=*/false);
  auto overlay = make("main", true);
  auto home = make("home", true);
  // The two faults sit on different windows and different steps, which shows that neither a failed
  // step nor a failed window stops the rest.
  overlay->inject_fault(shell::WindowOp::ReadExStyle, "style unreadable");
  home->inject_fault(shell::WindowOp::SetSkipTaskbar, "taskbar refused");

  auto applied = apply(true);
  ASSERT_FALSE(applied.ok());
  // Main comes before home, so its error is the one returned; home's taskbar failure shows up as a
  // warning in the log.
  EXPECT_EQ(applied.error(), "apply_windows_extended_style: style unreadable") << "the first window error in window order";
  EXPECT_TRUE(logs().has(log::Level::Warn, "stealth: set_skip_taskbar(true): taskbar refused"));
  // A style or taskbar error does not undo the mode, unlike a failed exclusion, which rolls
  // everything back.
  EXPECT_TRUE(state().enabled) << "the exclusion and the stored mode keep the new value";
  EXPECT_EQ(overlay->display_affinity(), kAffinityExcludeFromCapture);
  EXPECT_TRUE(overlay->snapshot().skip_taskbar) << "the taskbar step still runs after a style failure";
  EXPECT_EQ(home->snapshot().ex_style & kExStyleToolWindow, kExStyleToolWindow);
  EXPECT_FALSE(tray()->visible());
  EXPECT_FALSE(logs().has(log::Level::Info, "stealth: applied"));
}

TEST_F(CaptureProtectionTest, AFailedExclusionOnHomePutsMainBackAndKeepsTheMode) {
  struct Case {
    const char* name;
    // How many affinity calls on home fail. With 1 the exclusion fails and putting home back
    // works, so one error is returned. With 2 the restore fails as well, and its error is appended
    // to the first.
    int home_failures;
    const char* expected;
  };
  const Case cases[] = {
      {"home fails once", 1, "Access is denied."},
      {"the restore of home fails too", 2, "Access is denied.; restore protection failed: Access is denied."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(/*stealth=*/false);
    auto overlay = make("main", true);
    auto home = make("home", true);
    ASSERT_TRUE(apply(false).ok());
    logs().clear();
    home->inject_fault(shell::WindowOp::SetDisplayAffinity, "Access is denied.", c.home_failures);

    auto applied = apply(true);
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error(), c.expected);
    EXPECT_EQ(overlay->display_affinity(), kAffinityNone);
    // An affinity of none could also mean that main was never touched. The last recorded call
    // shows that it was explicitly set back.
    EXPECT_EQ(calls(*overlay, "SetWindowDisplayAffinity").back()["affinity"], 0);
    EXPECT_FALSE(state().enabled);
    EXPECT_TRUE(tray()->visible());
    EXPECT_FALSE(logs().has(log::Level::Info, "stealth: applied"));
    // The next case calls start() again, so this one's run is dropped first.
    running_.reset();
  }
}

TEST_F(CaptureProtectionTest, AnUnreadableVisibilityChangesNoWindow) {
  start(/*stealth=*/false);
  auto overlay = make("main", true);
  auto prompt = make("meeting-prompt", true);
  prompt->inject_fault(shell::WindowOp::ReadVisible, "visibility unknown");
  auto applied = apply(true);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error(), "visibility unknown");
  // Main comes before the prompt and can be read, yet it has no calls: visibility must be known
  // for every window before the first one is changed.
  EXPECT_EQ(overlay->snapshot().call_trace.size(), 0u);
  EXPECT_FALSE(state().enabled);
}

TEST_F(CaptureProtectionTest, TwoHoldsKeepTheExclusionUntilTheSecondRelease) {
  start(/*stealth=*/false);
  auto overlay = make("main", true);
  auto prompt = make("meeting-prompt", true);
  // Each hold gets its own token, and the exclusion lasts as long as one token is left. Releasing
  // the first therefore changes nothing visible, and the second release clears both windows.
  auto first = hold();
  auto second = hold();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
  EXPECT_EQ(prompt->display_affinity(), kAffinityExcludeFromCapture) << "the prompt gets the exclusion only";
  EXPECT_TRUE(calls(*prompt, "SetWindowLongPtrW").empty());

  ASSERT_TRUE(release(*first).ok());
  EXPECT_EQ(overlay->display_affinity(), kAffinityExcludeFromCapture);
  ASSERT_TRUE(release(*second).ok());
  EXPECT_EQ(overlay->display_affinity(), kAffinityNone);
  EXPECT_EQ(prompt->display_affinity(), kAffinityNone);
}

TEST_F(CaptureProtectionTest, AnUnknownTokenTouchesNoWindow) {
  start(/*stealth=*/false);
  auto overlay = make("main", true);
  // A token that is not held is no error: the release returns ok without a single window call,
  // even though the mode is off.
  ASSERT_TRUE(release(12345).ok());
  EXPECT_EQ(overlay->snapshot().call_trace.size(), 0u);
}

TEST_F(CaptureProtectionTest, HoldsNeedTheOverlayAndUndoAFailedExclusion) {
  start(/*stealth=*/false);
  auto missing = hold();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "capture: window `main` not found");
  // The overlay is looked up before a token is drawn, so a refused hold leaves the counter at 0.
  EXPECT_EQ(state().last_hold, 0u) << "no token taken";

  auto overlay = make("main", true);
  auto home = make("home", true);
  home->inject_fault(shell::WindowOp::SetDisplayAffinity, "Access is denied.");
  auto failed = hold();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Access is denied.");
  // The failure on home takes back the new hold and the exclusion main already had. A hold left
  // behind would keep windows excluded with no token for the caller to release.
  EXPECT_TRUE(state().holds.empty());
  EXPECT_EQ(overlay->display_affinity(), kAffinityNone);
}

TEST_F(CaptureProtectionTest, HoldTokensWrapToOneNeverZero) {
  ProtectionState s;
  // From max - 1 the first token is max. The next increment overflows to 0, which is skipped, so
  // the second token is 1 and last_hold stores 1.
  s.last_hold = std::numeric_limits<std::uint64_t>::max() - 1;
  EXPECT_EQ(next_hold_token(s), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(next_hold_token(s), 1u);
  EXPECT_EQ(s.last_hold, 1u);

  start(/*stealth=*/false);
  make("main", true);
  {
    // The state has its own mutex, separate from the job lock that apply takes.
    std::lock_guard lock(runtime().state_mutex);
    runtime().state.last_hold = std::numeric_limits<std::uint64_t>::max();
  }
  // Repeats the wrap through a real hold: starting at max, the token handed out must be 1.
  auto token = hold();
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(*token, 1u);
}

}  // namespace
}  // namespace briva::overlay
