// The window-visibility layer on its own: the activation guard, the parking
// spot, fitting into the work area, the reveal's rollback and the layering.
#include <gtest/gtest.h>

#include <limits>

#include "overlay/stealth.hpp"
#include "overlay/window_layering.hpp"
#include "overlay/window_visibility.hpp"
#include "settings/log_capture.hpp"
#include "support/test_shell.hpp"

namespace briva::overlay {
namespace {

using ::briva::testing::count_logged;

// Gives each test an app made without handlers, so the protection state is added by hand, with
// stealth on. Another application holds the focus, so the focus owner shows whether a window call
// took the activation. Log lines are cleared first, so the counts in a test cover that test alone.
class VisibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::briva::testing::clear_logged_lines();
    test_ = ::briva::testing::make_test_app(dir_.path(), {});
    test_.app->manage(std::make_shared<ProtectionRuntime>(true));
    test_.app->focus().focus_external("meeting-app");
  }

  std::shared_ptr<shell::Window> make(const std::string& label, shell::PhysicalPosition at, shell::PhysicalSize size, bool visible) {
    auto window = ::briva::testing::make_plain_window(*test_.app, label, at, size, visible);
    // EXPECT, because ASSERT can only be used in functions that return void.
    EXPECT_NE(window, nullptr);
    return window;
  }

  shell::App& app() { return *test_.app; }

  ::briva::testing::TempDir dir_;
  ::briva::testing::TestApp test_;
};

// The expected spot is the lowest monitor edge on each axis, less the window's size, less 64. In
// the second case x is -2560 - 560 - 64 = -3184 and y is -300 - 400 - 64 = -764.
TEST_F(VisibilityTest, ParkingSpotIsLeftOfAndAboveEveryMonitor) {
  // A monitor 10 above the smallest 32-bit value leaves no room to subtract a width of 800, so the
  // result has to stop at the minimum instead of wrapping round to the far right.
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* name;
    std::vector<shell::Monitor> monitors;
    shell::PhysicalSize size;
    shell::PhysicalPosition expected;
  };
  const Case cases[] = {
      {"two side by side",
       {{"A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}, {"B", {1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, 1.0}},
       {800, 600},
       {-864, -664}},
      {"one left of and above the primary",
       {{"A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}, {"B", {-2560, -300, 2560, 1440}, {-2560, -300, 2560, 1400}, 1.0}},
       {560, 400},
       {-3184, -764}},
      {"no monitor counts edges as 0", {}, {100, 50}, {-164, -114}},
      {"saturates at the far left", {{"A", {kMin + 10, kMin + 5, 100, 100}, {kMin + 10, kMin + 5, 100, 100}, 1.0}}, {800, 600}, {kMin, kMin}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app().set_monitors(c.monitors, c.monitors.empty() ? std::nullopt : std::optional<std::size_t>(0));
    auto window = make("w", {0, 0}, c.size, false);
    auto spot = offscreen_reveal_position(*window);
    ASSERT_TRUE(spot.ok());
    EXPECT_EQ(*spot, c.expected);
    // The next round reuses the label, so this window has to go first.
    ASSERT_TRUE(window->close().ok());
  }
}

TEST_F(VisibilityTest, FitKeepsTheWindowInsideItsMonitorsWorkArea) {
  app().set_monitors({{"A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}, {"B", {1920, 0, 1280, 1024}, {1920, 0, 1280, 984}, 1.0}}, 0);
  struct Case {
    const char* name;
    shell::PhysicalPosition at;
    shell::PhysicalSize size;
    shell::PhysicalPosition position;
    shell::PhysicalSize fitted;
  };
  // The limits come from the work areas, which end at y 1040 on A and 984 on B. The window at
  // (1300, 900) can start at most at 1920 - 800 = 1120 and 1040 - 600 = 440. On B the limits are
  // 1920 + 1280 - 400 = 2800 and 984 - 300 = 684. Only the window larger than its work area
  // changes size.
  const Case cases[] = {
      {"inside stays", {100, 100}, {800, 600}, {100, 100}, {800, 600}},
      {"hanging off the bottom right", {1300, 900}, {800, 600}, {1120, 440}, {800, 600}},
      {"larger than the work area", {50, 50}, {2500, 1500}, {0, 0}, {1920, 1040}},
      {"on the second monitor", {3000, 900}, {400, 300}, {2800, 684}, {400, 300}},
      {"off every monitor goes to the nearest", {-5000, 100}, {400, 300}, {0, 100}, {400, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = make("w", c.at, c.size, true);
    ASSERT_TRUE(fit_window_to_work_area(*window).ok());
    EXPECT_EQ(window->snapshot().position, c.position);
    EXPECT_EQ(window->snapshot().size, c.fitted);
    ASSERT_TRUE(window->close().ok());
  }

  // At (1700, 900) a height of 600 reaches y 1500, below both work areas, so an ordinary window
  // here would have to move.
  auto maximised = make("w", {1700, 900}, {800, 600}, true);
  ASSERT_TRUE(maximised->set_maximized(true).ok());
  ASSERT_TRUE(fit_window_to_work_area(*maximised).ok());
  EXPECT_EQ(maximised->snapshot().position, (shell::PhysicalPosition{1700, 900})) << "a maximised window is left alone";
  ASSERT_TRUE(maximised->close().ok());

  app().set_monitors({}, std::nullopt);
  auto homeless = make("w", {0, 0}, {800, 600}, true);
  auto fitted = fit_window_to_work_area(*homeless);
  ASSERT_FALSE(fitted.ok());
  EXPECT_EQ(fitted.error(), "monitor unavailable");
}

TEST_F(VisibilityTest, NestedGuardReusesTheOuterOneAndKeepsItUntilTheEnd) {
  auto home = make("home", {100, 100}, {800, 600}, false);
  bool blocked_after_inner = false;
  // The reveal uses the activation guard too, so one install in total shows that it joined the
  // outer guard. The block has to be sampled inside the callback, because the outer guard lifts it
  // on return.
  auto done = with_activation_guard(app(), [&]() -> Status {
    auto inner = reveal_window_inactive(app(), *home);
    blocked_after_inner = app().focus().activation_blocked();
    return inner;
  });
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(app().focus().activation_block_installs(), 1u);
  EXPECT_TRUE(blocked_after_inner) << "the inner reveal must not lift the outer guard";
  EXPECT_FALSE(app().focus().activation_blocked());
  EXPECT_TRUE(home->is_visible());
  EXPECT_EQ(app().focus().owner(), "external:meeting-app");
}

TEST_F(VisibilityTest, GuardRemovalFailureIsLoggedAndTheBlockLifted) {
  app().focus().fail_activation_block_removal("unhook failed");
  // The callback succeeded, so the result stays ok: a cleanup failure goes to the log and does not
  // replace the callback's own status.
  EXPECT_TRUE(with_activation_guard(app(), [] { return Status(); }).ok());
  EXPECT_FALSE(app().focus().activation_blocked());
  EXPECT_EQ(count_logged("window activation guard cleanup failed"), 1u);
}

TEST_F(VisibilityTest, FailedRevealOfAHiddenWindowRollsBackToItsPlace) {
  auto home = make("home", {100, 120}, {800, 600}, false);
  // Protection comes after parking and before placement, so this fault strikes while the window is
  // off screen. The rollback then has to bring it back to (100, 120), hidden and no longer parked.
  home->inject_fault(shell::WindowOp::SetDisplayAffinity, "affinity refused");
  auto revealed = reveal_window_inactive(app(), *home);
  ASSERT_FALSE(revealed.ok());
  EXPECT_EQ(revealed.error(), "affinity refused");
  auto s = home->snapshot();
  EXPECT_FALSE(s.visible);
  EXPECT_EQ(s.position, (shell::PhysicalPosition{100, 120}));
  EXPECT_FALSE(s.parked);
  EXPECT_EQ(count_logged("window reveal rollback failed"), 0u);

  // When even the rollback fails, the first error is answered and the failure logged.
  home->inject_fault(shell::WindowOp::SetPlacement, "placement refused", -1);
  // This time protection succeeds and the placement fails, first in the reveal itself and then
  // again in the rollback, which is why the fault must not wear off after one call.
  revealed = reveal_window_inactive(app(), *home);
  ASSERT_FALSE(revealed.ok());
  EXPECT_EQ(revealed.error(), "placement refused");
  EXPECT_EQ(count_logged("window reveal rollback failed"), 1u);
}

TEST_F(VisibilityTest, HiddenWindowIsProtectedOffScreenThenShownWithItsShowCommand) {
  struct Case {
    const char* label;
    bool maximized;
    int show_cmd;
  };
  // The show command passed to SetWindowPlacement has to match the state set before the reveal: 1
  // for a normal window, 3 for a maximised one.
  const Case cases[] = {{"home", false, 1}, {"main", true, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto window = make(c.label, {100, 120}, {800, 600}, false);
    ASSERT_TRUE(window->set_maximized(c.maximized).ok());
    ASSERT_TRUE(reveal_window_inactive(app(), *window).ok());
    auto s = window->snapshot();
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(s.maximized, c.maximized);
    EXPECT_EQ(s.position, (shell::PhysicalPosition{100, 120}));
    EXPECT_EQ(s.display_affinity, shell::kAffinityExcludeFromCapture) << "stealth is on";
    EXPECT_EQ(s.ex_style & shell::kExStyleToolWindow, shell::kExStyleToolWindow);
    EXPECT_TRUE(s.skip_taskbar);
    EXPECT_EQ(app().focus_tracker().owner(), "external:meeting-app");

    // Parked (SetWindowPos 0x15), protected there, then put back.
    std::vector<std::string> steps;
    // The order matters: protecting the window while it is parked keeps its content from appearing
    // on a monitor before it is excluded from capture. Other calls in the trace are skipped, but a
    // repeated or missing step fails the comparison below. The parking spot is 0 - 800 - 64 = -864
    // and 0 - 600 - 64 = -664.
    for (const auto& call : s.call_trace) {
      if (call["call"] == "SetWindowPos" && call["flags"] == 0x15) {
        EXPECT_EQ(call["x"], -864);
        EXPECT_EQ(call["y"], -664);
        steps.push_back("park");
      } else if (call["call"] == "SetWindowDisplayAffinity") {
        steps.push_back("protect");
      } else if (call["call"] == "SetWindowPlacement") {
        EXPECT_EQ(call["show_cmd"], c.show_cmd);
        steps.push_back("place");
      }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"park", "protect", "place"}));
  }
}

TEST_F(VisibilityTest, WindowThatDoesNotShowIsNotProtectedAndReported) {
  auto home = make("home", {100, 120}, {800, 600}, false);
  // The fault carries no error text, so the failure shows only in the window staying hidden. The
  // message therefore has to come from a visibility check after the show, made before any
  // protection is applied.
  home->inject_fault(shell::WindowOp::Show, std::nullopt);
  auto shown = show_and_protect_window(app(), *home);
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error(), "home surface did not become visible");
  EXPECT_EQ(home->snapshot().display_affinity, shell::kAffinityNone);
}

TEST_F(VisibilityTest, LayeringRowsAreIndependent) {
  auto home = make("home", {0, 0}, {800, 600}, true);
  auto overlay_window = make("main", {0, 0}, {560, 400}, true);
  // Both windows start in the opposite layer to the one expected, so the checks below can pass
  // only if the layering changed them.
  ASSERT_TRUE(home->set_z_order(shell::ZLayer::Topmost).ok());
  ASSERT_TRUE(overlay_window->set_z_order(shell::ZLayer::NotTopmost).ok());

  home->inject_fault(shell::WindowOp::SetZOrder, "home handle gone");
  auto layered = apply_native_layering(app());
  ASSERT_FALSE(layered.ok());
  EXPECT_EQ(layered.error(), "home handle gone");
  EXPECT_TRUE(overlay_window->snapshot().always_on_top) << "the overlay row still ran";

  // The same call now succeeds for both rows, which puts the overlay in front. It must do so
  // without moving a window or taking the focus.
  ASSERT_TRUE(apply_native_layering(app()).ok());
  EXPECT_EQ(app().window_stack().order(), (std::vector<std::string>{"main", "home"}));
  EXPECT_FALSE(home->snapshot().always_on_top);
  EXPECT_EQ(app().focus().owner(), "external:meeting-app");
  EXPECT_EQ(home->snapshot().position, (shell::PhysicalPosition{0, 0}));

  ASSERT_TRUE(home->close().ok());
  // Taken out of the topmost layer again, so the flag checked below can only come from the next
  // call.
  ASSERT_TRUE(overlay_window->set_z_order(shell::ZLayer::NotTopmost).ok());
  EXPECT_TRUE(apply_native_layering(app()).ok()) << "a missing home window is skipped";
  EXPECT_TRUE(overlay_window->snapshot().always_on_top);
  ASSERT_TRUE(overlay_window->close().ok());
  EXPECT_TRUE(apply_native_layering(app()).ok());
}

TEST_F(VisibilityTest, LayeringFailureOfTheTopmostRestoreIsOnlyLogged) {
  auto overlay_window = make("main", {0, 0}, {560, 400}, true);
  // restore_overlay_topmost hands no status to its caller here, so the log line is the only sign
  // of the refused call.
  overlay_window->inject_fault(shell::WindowOp::SetZOrder, "denied");
  restore_overlay_topmost(app());
  EXPECT_EQ(count_logged("restore_overlay_topmost: native layering failed"), 1u);
}

}  // namespace
}  // namespace briva::overlay
