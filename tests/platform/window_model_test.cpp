// The shell's window model: monitors, z-order, the activation rules and the
// activation block, injected faults, window events and what the test
// control surface shows and changes of it.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/shell/app.hpp"
#include "support/test_shell.hpp"

namespace briva::shell {
namespace {

using testing::RunningApp;
using testing::TempDir;
using testing::wait_until;

// Builds the smallest config a window needs, with the url derived from the label, so "home" loads
// "home.html". Focus on creation is off, so tests that check the focus owner set it by their own
// explicit steps.
WindowConfig config_of(const std::string& label, bool visible = false) {
  WindowConfig config;
  config.label = label;
  config.url = label + ".html";
  config.visible = visible;
  config.focus = false;
  return config;
}

Json control(App& app, const std::string& method, const std::string& path, const Json& body = Json::object()) {
  auto reply = app.test_control(TestControlRequest{method, path, body.dump()});
  EXPECT_TRUE(reply.ok()) << path << ": " << reply.error();
  return reply.ok() ? *reply : Json();
}

TEST(Monitors, RectangleGoesToTheMonitorItOverlapsMostElseTheNearest) {
  MonitorLayout layout;
  // Each monitor has a name, bounds, work area and scale factor, and the last argument is the
  // index of the primary, here B. A covers x from 0 to 1920 and B from 1920 to 4480.
  layout.set({{"A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}, {"B", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 1.25}}, 1);
  EXPECT_EQ(layout.primary()->name, "B");
  // The rectangle spans x 1800 to 2200, so 120 pixels lie on A and 280 on B. Moved left by 100, it
  // has 220 on A and 180 on B, and the answer flips.
  EXPECT_EQ(layout.monitor_for({1800, 100, 400, 300})->name, "B");
  EXPECT_EQ(layout.monitor_for({1700, 100, 400, 300})->name, "A");
  EXPECT_EQ(layout.monitor_for({-900, 50, 100, 100})->name, "A") << "nearest when off-screen";
  // Without any overlap the distance decides: x 5000 is 520 pixels past B's right edge at 4480 and
  // much further from A.
  EXPECT_EQ(layout.monitor_for({5000, 50, 100, 100})->name, "B");
  EXPECT_TRUE(layout.off_screen({-900, 50, 100, 100}));
  // Half of this rectangle still reaches A (x 0 to 50), and a partial overlap is enough to count
  // as on screen.
  EXPECT_FALSE(layout.off_screen({-50, 50, 100, 100}));

  // With no monitors the primary index 0 points at nothing, so both lookups must answer nullopt.
  layout.set({}, 0);
  EXPECT_EQ(layout.primary(), std::nullopt);
  EXPECT_EQ(layout.monitor_for({0, 0, 10, 10}), std::nullopt);
}

TEST(WindowStack, TopmostWindowsStayAboveWhateverIsRaised) {
  WindowStack stack;
  // A newly placed label goes to the front of its own layer, and order() lists windows from front
  // to back. That puts prompt ahead of home, while main leads both because its layer is above
  // theirs.
  stack.place("home", ZLayer::NotTopmost);
  stack.place("main", ZLayer::Topmost);
  stack.place("prompt", ZLayer::NotTopmost);
  EXPECT_EQ(stack.order(), (std::vector<std::string>{"main", "prompt", "home"}));
  stack.raise("home");
  EXPECT_EQ(stack.order(), (std::vector<std::string>{"main", "home", "prompt"}));
  // Leaving the topmost layer puts main at the front of the normal windows, so the order looks the
  // same as before. Only is_topmost shows that the change took place.
  stack.place("main", ZLayer::NotTopmost);
  EXPECT_EQ(stack.order(), (std::vector<std::string>{"main", "home", "prompt"}));
  EXPECT_FALSE(stack.is_topmost("main"));
  // prompt now passes main, which became a normal window in the step before.
  stack.place("prompt", ZLayer::Topmost);
  stack.remove("home");
  EXPECT_EQ(stack.order(), (std::vector<std::string>{"prompt", "main"}));
}

TEST(WindowActivation, OnlyActivatingOperationsTakeTheFocusAndNoneWhileBlocked) {
  TempDir dir;
  auto test = testing::make_test_app(dir.path(), {});
  auto& focus = test.app->focus();
  auto window = *test.app->create_window(config_of("home", true));

  // arrange brings the window into the state that act starts from. activates says whether act
  // alone should take the focus when no block is installed.
  struct Step {
    const char* name;
    std::function<Status(Window&)> arrange;
    std::function<Status(Window&)> act;
    bool activates;
  };
  const WindowPlacement placement{{10, 20}, {800, 600}, false, false, false};
  // The steps share one window and run in this order, so a step with an empty arrange starts from
  // what the one before left. The restore of a window that was not minimised relies on the
  // preceding step having restored it, and the focus step follows a placement made with
  // ShowCommand::Hide.
  const Step steps[] = {
      {"show", [](Window& w) { return w.hide(); }, [](Window& w) { return w.show(); }, false},
      {"restore a minimised window", [](Window& w) { return w.minimize(); }, [](Window& w) { return w.unminimize(); }, true},
      {"restore a window that was not minimised", [](Window&) { return Status(); }, [](Window& w) { return w.unminimize(); }, false},
      {"placement shown normal", [](Window& w) { return w.hide(); },
       [&](Window& w) { return w.set_placement(placement, ShowCommand::ShowNormal); }, true},
      {"placement hidden", [](Window&) { return Status(); }, [&](Window& w) { return w.set_placement(placement, ShowCommand::Hide); }, false},
      {"focus", [](Window&) { return Status(); }, [](Window& w) { return w.set_focus(); }, true},
      {"layer", [](Window&) { return Status(); }, [](Window& w) { return w.set_z_order(ZLayer::Topmost); }, false},
  };
  for (bool blocked : {false, true}) {
    for (const auto& step : steps) {
      SCOPED_TRACE(std::string(step.name) + (blocked ? " (blocked)" : ""));
      ASSERT_TRUE(step.arrange(*window).ok());
      // The outside owner is set after arrange, so any focus that arrange took is overwritten and
      // cannot be mistaken for an effect of act.
      focus.focus_external("meeting-app");
      if (blocked) {
        ASSERT_TRUE(focus.install_activation_block().ok());
      }
      // Success is required in the blocked round too: the block keeps the focus where it is but
      // does not make the operation itself fail.
      ASSERT_TRUE(step.act(*window).ok());
      // For the focus step this expects window:home in the first round and external:meeting-app in
      // the blocked one.
      EXPECT_EQ(focus.owner(), step.activates && !blocked ? "window:home" : "external:meeting-app");
      if (blocked) {
        // Lifted after each step, so the next arrange runs unblocked and the next install starts
        // afresh.
        ASSERT_TRUE(focus.remove_activation_block().ok());
      }
    }
  }
}

TEST(WindowActivation, BlockInstallAndRemovalFailures) {
  FocusTracker focus;
  focus.fail_activation_block_install("no hook");
  auto installed = focus.install_activation_block();
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "no hook");
  EXPECT_FALSE(focus.activation_blocked());
  // A failed install must not be counted, or tests that count installs would see blocks that never
  // took hold.
  EXPECT_EQ(focus.activation_block_installs(), 0u);

  // Passing nullopt clears the install fault, so the install below succeeds and the removal fault
  // can be reached.
  focus.fail_activation_block_install(std::nullopt);
  focus.fail_activation_block_removal("unhook failed");
  ASSERT_TRUE(focus.install_activation_block().ok());
  EXPECT_FALSE(focus.remove_activation_block().ok());
  EXPECT_FALSE(focus.activation_blocked()) << "lifted although the removal reported a failure";
}

TEST(WindowFaults, InjectedFailuresAndRefusals) {
  TempDir dir;
  auto test = testing::make_test_app(dir.path(), {});
  auto window = *test.app->create_window(config_of("home", true));
  // A fault without an error text makes the call report success while doing nothing. With no count
  // given it covers one call, so the second minimize works.
  window->inject_fault(WindowOp::Minimize, std::nullopt);
  EXPECT_TRUE(window->minimize().ok());
  EXPECT_FALSE(window->is_minimized()) << "refused silently";
  EXPECT_TRUE(window->minimize().ok());
  EXPECT_TRUE(window->is_minimized()) << "the fault was used up";

  // The count of 2 fails exactly two reads, and the third succeeds without clear_faults.
  window->inject_fault(WindowOp::ReadPosition, "gone", 2);
  EXPECT_EQ(window->outer_position().error(), "gone");
  EXPECT_EQ(window->outer_position().error(), "gone");
  EXPECT_TRUE(window->outer_position().ok());

  // A count of -1 does not run out: hide keeps failing through all three calls until clear_faults
  // removes the fault.
  window->inject_fault(WindowOp::Hide, "stuck", -1);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(window->hide().ok());
  window->clear_faults();
  EXPECT_TRUE(window->hide().ok());
}

TEST(WindowGeometry, PlacementRoundTripAndParkedOffScreen) {
  TempDir dir;
  auto test = testing::make_test_app(dir.path(), {});
  auto window = *test.app->create_window(config_of("main", true));
  // The position is set before maximising, so the saved placement carries both the normal position
  // 300,200 and the maximised state.
  ASSERT_TRUE(window->set_position({300, 200}).ok());
  ASSERT_TRUE(window->set_maximized(true).ok());
  auto saved = window->placement();
  ASSERT_TRUE(saved.ok());
  EXPECT_TRUE(saved->maximized);
  ASSERT_TRUE(window->set_position({-900, -700}).ok());
  EXPECT_TRUE(window->snapshot().parked);
  EXPECT_EQ(window->snapshot().monitor, std::optional<std::string>("DISPLAY1")) << "the nearest monitor";
  // One call has to undo the move and keep the window maximised. The snapshot then reports 300,200
  // although the window is maximised.
  ASSERT_TRUE(window->set_placement(*saved, ShowCommand::ShowMaximized).ok());
  EXPECT_EQ(window->snapshot().position, (PhysicalPosition{300, 200}));
  EXPECT_FALSE(window->snapshot().parked);
  EXPECT_TRUE(window->is_maximized());
}

TEST(WindowEvents, MovesFocusThemeAndDestructionReachTheHandlerOnTheMainThread) {
  TempDir dir;
  // Filled by the handler on the app's main thread and read by the test on its own, hence the
  // mutex.
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> events;
  };
  // The handler's lambda holds a share of the record, so it stays valid for as long as the handler
  // can be called, even past the end of the test body.
  auto seen = std::make_shared<Seen>();
  App::Handlers handlers;
  handlers.window_event = [seen](App&, const std::string& label, const WindowEvent& event) {
    std::lock_guard lock(seen->mutex);
    std::string text = label + ":";
    switch (event.kind) {
      case WindowEventKind::Moved: text += "moved " + std::to_string(event.position.x) + "," + std::to_string(event.position.y); break;
      case WindowEventKind::Focused: text += "focused"; break;
      case WindowEventKind::Unfocused: text += "unfocused"; break;
      case WindowEventKind::ThemeChanged: text += event.dark_theme ? "dark" : "light"; break;
      case WindowEventKind::Destroyed: text += "destroyed"; break;
      // Kinds the test does not expect are still recorded, so a stray event breaks the comparison
      // at the end instead of passing unnoticed.
      default: text += "other"; break;
    }
    seen->events.push_back(text);
  };
  auto test = testing::make_test_app(dir.path(), handlers);
  RunningApp running(test.app);
  auto window = *test.app->create_window(config_of("home", true));
  ASSERT_TRUE(window->set_position({5, 6}).ok());
  ASSERT_TRUE(window->set_position({5, 6}).ok());  // no move, no event
  ASSERT_TRUE(window->set_focus().ok());
  test.app->focus().focus_external("meeting-app");
  ASSERT_TRUE(window->set_theme(Theme::Dark).ok());
  running.on_main([] {});
  ASSERT_TRUE(window->close().ok());
  // Events arrive asynchronously. The predicate takes the lock anew for each check, which lets the
  // handler append in between.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(seen->mutex);
    return seen->events.size() >= 5;
  }));
  std::lock_guard lock(seen->mutex);
  // The whole list is compared, so it fixes the order and shows that the repeated move to 5,6
  // added nothing.
  EXPECT_EQ(seen->events, (std::vector<std::string>{"home:moved 5,6", "home:focused", "home:unfocused", "home:dark", "home:destroyed"}));
}

TEST(WindowTestControl, DeskFocusHistoryAndGuardAreShownAndChangeable) {
  TempDir dir;
  auto test = testing::make_test_app(dir.path(), {});
  auto& app = *test.app;
  auto overlay = *app.create_window(config_of("main", false));
  auto home = *app.create_window(config_of("home", true));
  // main is created hidden but keeps its place in the z-order, which is why the state below lists
  // it in front of home.
  ASSERT_TRUE(overlay->set_z_order(ZLayer::Topmost).ok());

  // A gives neither work area nor scale factor, so both may be left out. B lies to the left of A
  // at negative x, with a work area 40 pixels lower than its bounds (1024 against 984).
  control(app, "POST", "/monitors",
          {{"monitors", Json::array({{{"name", "A"}, {"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}},
                                     {{"name", "B"},
                                      {"x", -1280},
                                      {"y", 0},
                                      {"width", 1280},
                                      {"height", 1024},
                                      {"work_area", {{"x", -1280}, {"y", 0}, {"width", 1280}, {"height", 984}}},
                                      {"scale_factor", 1.25}}})},
           {"primary", 0}});
  EXPECT_EQ(app.monitor_layout().monitors().size(), 2u);
  EXPECT_EQ(app.monitor_layout().monitors()[1].scale_factor, 1.25);

  // The focus goes outside first, so that the restore of home below shows up as a change of owner.
  control(app, "POST", "/focus", {{"external", "meeting-app"}});
  control(app, "POST", "/window", {{"label", "home"}, {"action", "minimize"}});
  EXPECT_TRUE(home->is_minimized());
  control(app, "POST", "/window", {{"label", "home"}, {"action", "unminimize"}});
  control(app, "POST", "/activation-guard", {{"fail_install", "hook refused"}});
  EXPECT_FALSE(app.focus().install_activation_block().ok());

  auto state = control(app, "GET", "/state");
  EXPECT_EQ(state["z_order"], Json::array({"main", "home"}));
  // The list is exact: creating the windows and minimising home, which did not own the focus, left
  // no entries.
  EXPECT_EQ(state["focus_history"], Json::array({"external:meeting-app", "window:home"}));
  EXPECT_EQ(state["focus_owner"], "window:home");
  EXPECT_EQ(state["activation_guard"]["install_failure"], "hook refused");
  EXPECT_EQ(state["activation_guard"]["blocked"], false);
  EXPECT_EQ(state["desk"]["monitors"][1]["work_area"]["height"], 984);
  EXPECT_EQ(state["desk"]["primary"], 0);
  for (const auto& w : state["windows"]) {
    EXPECT_TRUE(w.contains("parked"));
    EXPECT_TRUE(w.contains("display_affinity"));
    EXPECT_TRUE(w.contains("skip_taskbar"));
    EXPECT_EQ(w["monitor"], "A");
  }

  // These two bypass control(), which would count the refusal as a test failure. The first names
  // an unknown action, and the second a monitor without name, width or height.
  auto bad = app.test_control(TestControlRequest{"POST", "/window", Json{{"label", "home"}, {"action", "explode"}}.dump()});
  EXPECT_FALSE(bad.ok());
  auto bad_monitor = app.test_control(TestControlRequest{"POST", "/monitors", Json{{"monitors", Json::array({{{"x", 0}}})}}.dump()});
  EXPECT_FALSE(bad_monitor.ok());
}

}  // namespace
}  // namespace briva::shell
