// The home window: built once, placed and protected; revealed without taking
// the focus from the user's application; minimised, closed and toggled.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "overlay/window_visibility.hpp"
#include "settings/log_capture.hpp"
#include "windows/home_window.hpp"
#include "windows/window_commands.hpp"
#include "windows/window_jobs.hpp"
#include "windows/window_test_fixture.hpp"

namespace briva::windows {
namespace {

using ::briva::testing::count_logged;
using ::briva::testing::wait_until;
using testing::kUserApp;

// The tests run the home-window functions on the worker, on the main thread or as a command on the
// runtime, wait for that work, and then read window snapshots, the stacking order, the focus
// history and the log. Each test calls start() itself, because the stealth mode and the state
// before the build differ. A build ends by focusing the home window, so tests about the user's
// focus give it back to the external application first.
class HomeWindowTest : public testing::WindowDesk {
 protected:
  // Tests compare exact counts of log lines, so lines captured earlier must be gone before the
  // body runs.
  void SetUp() override { ::briva::testing::clear_logged_lines(); }

  // Builds the home window through the worker and waits for it.
  std::shared_ptr<shell::Window> build_home() {
    // The lookup below relies on this call having finished. The null check is an EXPECT because a
    // fatal ASSERT cannot be used in a function that returns a value.
    on_worker(ensure_home_window);
    auto home = window("home");
    EXPECT_NE(home, nullptr);
    return home;
  }

  // Runs the command as the dispatcher does: a task on the runtime.
  records::JsonResult minimize_from(const std::string& label) {
    // The label names the calling window, and the command decides by it: "home" is accepted,
    // "main" is answered with "home window only".
    records::CommandContext ctx{test_.app, label, "home_minimize"};
    // The context is a by-value parameter, so the coroutine frame holds its own copy across
    // suspension. The future then blocks the test thread until the command has replied, and the
    // dereference expects a reply to be present.
    auto task = [](records::CommandContext c) -> shell::Task<std::optional<records::JsonResult>> { co_return co_await home_minimize(c); };
    return *boost::asio::co_spawn(app().executor(), task(ctx), boost::asio::use_future).get();
  }
};

// Two queued jobs and a direct update compete to create the window. Whichever comes first builds
// it, and the others must find it instead of adding a second.
TEST_F(HomeWindowTest, BuiltOnceCentredUndecoratedAndProtectedEvenWhenRequestsRace) {
  start(/*stealth=*/true);
  // Two queued requests and one from a command task, all at once.
  queue_home_window_action(app());
  queue_home_window_action(app());
  // A separate thread makes this call truly concurrent with the queued jobs. Its future covers
  // this call alone, so the worker still has to be drained before the windows are counted.
  auto from_task = std::async(std::launch::async, [this] { return post_window_update(app(), false); });
  EXPECT_TRUE(from_task.get().ok());
  drain_worker();

  ASSERT_EQ(app().windows().size(), 3u) << "the overlay, the centre guide and one home window";
  auto home = window("home");
  ASSERT_NE(home, nullptr);
  auto s = home->snapshot();
  EXPECT_EQ(s.url, "home.html");
  EXPECT_EQ(s.title, "Brivaneth");
  // The expected place follows from this size and the work area: (1920 - 1100) / 2 = 410 across
  // and (1040 - 720) / 2 = 160 down.
  EXPECT_EQ(s.size, (shell::PhysicalSize{1100, 720}));
  // Centred in the work area of the 1920 x 1080 monitor (1040 high without the taskbar).
  EXPECT_EQ(s.position, (shell::PhysicalPosition{410, 160}));
  EXPECT_FALSE(s.decorations);
  EXPECT_FALSE(s.transparent);
  EXPECT_TRUE(s.resizable);
  EXPECT_TRUE(s.maximizable);
  EXPECT_FALSE(s.always_on_top);
  EXPECT_TRUE(s.visible);
  EXPECT_EQ(s.display_affinity, shell::kAffinityExcludeFromCapture);
  EXPECT_EQ(count_logged("home window build failed"), 0u);
  // Layered below the overlay, and focused only by the last step.
  EXPECT_EQ(app().window_stack().order(), (std::vector<std::string>{"main", "center-guide", "home"}));
  EXPECT_EQ(focus().owner(), "window:home");
  // Two entries mean that ownership passed straight from the user's application to the home
  // window, with no other window holding the focus in between.
  EXPECT_EQ(focus_history_since_start(), (std::vector<std::string>{kUserApp, "window:home"}));
}

TEST_F(HomeWindowTest, ProtectedFromItsFirstFrameThenFollowsStealthOff) {
  start(/*stealth=*/false);
  // The entry asks for protection and no focus although stealth is off here. The affinity read
  // after the build therefore shows that a later step lifted the protection.
  EXPECT_TRUE(home_window_entry(app()).content_protected);
  EXPECT_FALSE(home_window_entry(app()).focus);
  auto home = build_home();
  EXPECT_EQ(home->snapshot().display_affinity, shell::kAffinityNone) << "the stealth mode, off, is applied after the build";
}

TEST_F(HomeWindowTest, CentresOnThePrimaryMonitorInPhysicalPixels) {
  start();
  // The primary monitor is the second in the list (index 1) and the other lies at negative
  // coordinates, so taking the first monitor would give a different place. The layout is set
  // before the build because the build computes the placement.
  app().set_monitors({shell::Monitor{"LEFT", {-1280, 0, 1280, 1024}, {-1280, 0, 1280, 984}, 1.0},
                      shell::Monitor{"MAIN", {0, 0, 2880, 1800}, {0, 0, 2880, 1728}, 1.5}},
                     1);
  auto home = build_home();
  auto s = home->snapshot();
  // At scale 1.5 the 1100 x 720 window becomes 1650 x 1080 physical pixels. Centred in the 2880 x
  // 1728 work area that gives (2880 - 1650) / 2 = 615 and (1728 - 1080) / 2 = 324.
  EXPECT_EQ(s.size, (shell::PhysicalSize{1650, 1080}));
  EXPECT_EQ(s.position, (shell::PhysicalPosition{615, 324}));
  EXPECT_EQ(s.monitor, std::optional<std::string>("MAIN"));
}

// The same minimised window is revealed twice, first without and then with a request for focus.
// Both restores run under the activation guard, and the second adds one deliberate focus after it.
TEST_F(HomeWindowTest, RevealOfAMinimisedHomeKeepsTheUsersFocusUntilAskedAtTheEnd) {
  start();
  auto home = build_home();
  ASSERT_TRUE(home->minimize().ok());
  focus().focus_external("meeting-app");

  ASSERT_TRUE(on_worker_value<Status>([](shell::App& a) { return post_window_update(a, false); }).ok());
  EXPECT_TRUE(home->is_visible());
  EXPECT_FALSE(home->is_minimized());
  EXPECT_EQ(focus().owner(), kUserApp) << "restoring a minimised window would activate it without the guard";
  // A refused activation proves that the restore did try to take the focus and that the guard
  // stopped it. The next check shows that the guard was removed again before the call returned.
  EXPECT_GE(focus().refused_activations(), 1u);
  EXPECT_FALSE(focus().activation_blocked());

  ASSERT_TRUE(home->minimize().ok());
  focus().focus_external("meeting-app");
  // The count is taken after the external application got the focus, so the single extra entry can
  // come from the reveal alone.
  const auto before = focus().history().size();
  ASSERT_TRUE(on_worker_value<Status>([](shell::App& a) { return post_window_update(a, true); }).ok());
  auto history = focus().history();
  ASSERT_EQ(history.size(), before + 1) << "only the final focus changes the owner";
  EXPECT_EQ(history.back(), "window:home");
}

// Hidden and maximised state must survive together: the reveal has to bring back the maximised
// state and the position set before it, and leave no trace of the off-screen parking.
TEST_F(HomeWindowTest, HiddenMaximisedHomeComesBackMaximisedAtItsPlaceWithOneGuard) {
  start(/*stealth=*/true);
  auto home = build_home();
  ASSERT_TRUE(home->set_position({100, 120}).ok());
  ASSERT_TRUE(home->set_maximized(true).ok());
  ASSERT_TRUE(home->hide().ok());
  // Protection is cleared by hand so that finding it set afterwards proves the reveal applied it,
  // and not that it was left over from the build.
  ASSERT_TRUE(home->set_display_affinity(shell::kAffinityNone).ok());
  focus().focus_external("meeting-app");
  // The counter is cumulative. One more install after the reveal means that a single guard covered
  // the whole sequence instead of one for each step.
  const auto installs = focus().activation_block_installs();

  ASSERT_TRUE(on_worker_value<Status>([](shell::App& a) { return post_window_update(a, false); }).ok());
  auto s = home->snapshot();
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.maximized);
  EXPECT_EQ(s.position, (shell::PhysicalPosition{100, 120}));
  EXPECT_FALSE(s.parked);
  EXPECT_EQ(s.display_affinity, shell::kAffinityExcludeFromCapture) << "stealth re-applied by the reveal";
  EXPECT_EQ(focus().owner(), kUserApp);
  EXPECT_EQ(focus().activation_block_installs(), installs + 1);
}

TEST_F(HomeWindowTest, GuardThatCannotBeInstalledShowsNothing) {
  start();
  auto home = build_home();
  ASSERT_TRUE(home->hide().ok());
  focus().focus_external("meeting-app");
  // The guard is installed before the window is moved or shown, so this failure must leave the
  // window hidden, not parked and without focus, even though the call below asks for focus.
  focus().fail_activation_block_install("hook refused (5)");

  auto revealed = on_worker_value<Status>([](shell::App& a) { return post_window_update(a, true); });
  ASSERT_FALSE(revealed.ok());
  EXPECT_EQ(revealed.error(), "could not preserve external focus: hook refused (5)");
  EXPECT_FALSE(home->is_visible());
  EXPECT_FALSE(home->snapshot().parked) << "not even moved off-screen";
  EXPECT_EQ(focus().owner(), kUserApp);
}

// With no home window, the update turns into a build. An unchanged install count shows that no
// guarded reveal was run on top of it.
TEST_F(HomeWindowTest, PostWindowUpdateWithoutHomeBuildsItOnceWithoutASecondReveal) {
  start();
  const auto installs = focus().activation_block_installs();
  auto from_worker = on_worker_value<Status>([](shell::App& a) { return post_window_update(a, false); });
  EXPECT_TRUE(from_worker.ok());
  ASSERT_NE(window("home"), nullptr);
  // ensure_home_window focused the new window: the build needed no reveal of its own.
  EXPECT_EQ(focus().activation_block_installs(), installs);
}

TEST_F(HomeWindowTest, MinimiseKeepsTheOverlayOnTopAndRefusesOtherWindows) {
  start();
  auto home = build_home();
  auto overlay = window("main");
  // The overlay is taken out of the topmost layer first, so finding it on top afterwards shows
  // that the minimise command put it back.
  ASSERT_TRUE(overlay->set_z_order(shell::ZLayer::NotTopmost).ok());

  auto from_overlay = minimize_from("main");
  ASSERT_FALSE(from_overlay.ok());
  EXPECT_EQ(from_overlay.error(), "home window only");
  EXPECT_FALSE(home->is_minimized());

  auto minimized = minimize_from("home");
  ASSERT_TRUE(minimized.ok()) << minimized.error();
  EXPECT_TRUE(minimized->is_null());
  EXPECT_TRUE(home->is_minimized());
  EXPECT_TRUE(home->is_visible()) << "minimised, never hidden";
  EXPECT_TRUE(overlay->snapshot().always_on_top);
  EXPECT_EQ(app().window_stack().order().front(), "main");
}

// Each refusal has its own error text, and in each the window must stay visible and not minimised,
// so the user is not left without it.
TEST_F(HomeWindowTest, MinimiseRefusals) {
  struct Case {
    const char* name;
    bool stealth;
    std::function<void(shell::Window& home, shell::FocusTracker& focus)> arrange;
    const char* error;
  };
  // A fault with a text makes the shell call fail with that text. A fault with std::nullopt makes
  // the call do nothing without reporting an error, so the command can notice it only by reading
  // the window state afterwards.
  const Case cases[] = {
      // Recording a new accelerator in the foreground withdraws the toggle too.
      {"stealth without a return shortcut", true,
       [this](shell::Window&, shell::FocusTracker& focus) {
         focus.focus_window("home");
         auto [tx, rx] = make_oneshot<Status>();
         // The context change is handled by the shortcut worker. Waiting for its reply on the next
         // line guarantees that the return shortcut has been withdrawn before the flag is checked
         // and the minimise is tried.
         ASSERT_TRUE(records::send_shortcut_command(app(), records::SetContext{"home", records::ShortcutContext::Capture, false, std::move(tx)}).ok());
         ASSERT_TRUE(rx.wait().has_value());
         ASSERT_FALSE(app().try_state<records::ShortcutRuntime>()->return_shortcut_ready.load());
       },
       "shortcut_return_unavailable"},
      {"the window refuses", false,
       [](shell::Window& home, shell::FocusTracker&) { home.inject_fault(shell::WindowOp::Minimize, std::nullopt); },
       "home surface did not minimize"},
      {"the shell fails", false,
       [](shell::Window& home, shell::FocusTracker&) { home.inject_fault(shell::WindowOp::Minimize, "minimise failed"); },
       "minimise failed"},
      {"no guard", false,
       [](shell::Window&, shell::FocusTracker& focus) { focus.fail_activation_block_install("denied"); },
       "could not preserve external focus: denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh application, because faults, the shortcut context and the stealth
    // mode would otherwise carry over from the case before.
    TearDown();
    test_ = {};
    start(c.stealth);
    auto home = build_home();
    c.arrange(*home, focus());
    auto answer = minimize_from("home");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_FALSE(home->is_minimized());
    EXPECT_TRUE(home->is_visible());
  }
}

// Each way the hide can end is checked for the answer, the resulting visibility and the release of
// the guard, since an early error return must remove the guard too.
TEST_F(HomeWindowTest, HideJobAnswersAndLeavesNoGuardOfItsOwnBehind) {
  struct Case {
    const char* name;
    std::function<void(shell::Window& home, shell::FocusTracker& focus)> arrange;
    const char* error;  // nullptr: hidden
    // Kept apart from the error because the two can differ: when the visibility cannot be read
    // back, the job answers with an error although the window is already hidden.
    bool stays_visible;
  };
  const Case cases[] = {
      {"hidden", [](shell::Window&, shell::FocusTracker&) {}, nullptr, false},
      {"no guard", [](shell::Window&, shell::FocusTracker& focus) { focus.fail_activation_block_install("hook refused (5)"); },
       "could not preserve external focus: hook refused (5)", true},
      {"the shell fails", [](shell::Window& home, shell::FocusTracker&) { home.inject_fault(shell::WindowOp::Hide, "ShowWindow failed"); },
       "ShowWindow failed", true},
      {"the window stays", [](shell::Window& home, shell::FocusTracker&) { home.inject_fault(shell::WindowOp::Hide, std::nullopt); },
       "home surface remained visible", true},
      {"visibility unreadable", [](shell::Window& home, shell::FocusTracker&) { home.inject_fault(shell::WindowOp::ReadVisible, "IsWindowVisible failed"); },
       "IsWindowVisible failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    test_ = {};
    start();
    auto home = build_home();
    // Building focused the home window. The focus goes back to the user's application before the
    // case is arranged, so the last check can show that hiding did not disturb it.
    focus().focus_external("meeting-app");
    c.arrange(*home, focus());
    auto answer = on_worker_value<Status>([home](shell::App& a) { return hide_home_window(a, home); });
    if (c.error) {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), c.error);
    } else {
      EXPECT_TRUE(answer.ok()) << answer.error();
    }
    EXPECT_EQ(home->is_visible(), c.stays_visible);
    EXPECT_FALSE(focus().activation_blocked());
    EXPECT_EQ(focus().owner(), kUserApp);
  }
}

// The job runs on the main thread inside a guard that its caller holds. It must reuse that guard
// and leave it in place, because the caller's remaining steps still depend on it.
TEST_F(HomeWindowTest, HideJobKeepsAGuardTheThreadAlreadyHolds) {
  start();
  auto home = build_home();
  bool blocked_after_job = false;
  const auto installs = focus().activation_block_installs();
  on_main([&] {
    auto done = overlay::with_activation_guard(app(), [&]() -> Status {
      auto hidden = hide_home_window_job(app(), *home);
      // Read after the job has returned but before the outer guard ends. This is the moment at
      // which a job that removed a guard it did not install would be noticed.
      blocked_after_job = focus().activation_blocked();
      return hidden;
    });
    EXPECT_TRUE(done.ok()) << done.error();
  });
  EXPECT_TRUE(blocked_after_job);
  EXPECT_FALSE(focus().activation_blocked());
  EXPECT_EQ(focus().activation_block_installs(), installs + 1) << "one install for both";
  EXPECT_FALSE(home->is_visible());
}

TEST_F(HomeWindowTest, MinimiseWithoutTheShortcutWorker) {
  start();
  build_home();
  {
    // The block releases the runtime's mutex before the command runs, so the test does not hold
    // the lock while the command looks for the sender.
    auto runtime = app().try_state<records::ShortcutRuntime>();
    std::lock_guard lock(runtime->mutex);
    // An empty sender stands for an absent worker. The command answers with its own error for
    // this, different from the one for a withdrawn return shortcut.
    runtime->sender.reset();
  }
  auto answer = minimize_from("home");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "shortcut_runtime_unavailable");
}

TEST_F(HomeWindowTest, CloseWithStealthOnHidesHomeWhileTheTrayIconStaysHidden) {
  // Kept as designed: with stealth on the tray icon is hidden, so only the
  // return shortcut or a second launch brings the window back.
  start(/*stealth=*/true);
  auto tray = app().create_tray("briva-tray");
  tray->set_visible(false);
  auto home = build_home();
  records::CommandContext ctx{test_.app, "home", "home_close"};
  auto closed = home_close(ctx);
  ASSERT_TRUE(closed.ok()) << closed.error();
  EXPECT_FALSE(home->is_visible());
  EXPECT_FALSE(tray->visible());
}

TEST_F(HomeWindowTest, CloseWithStealthOffShowsTheTrayOrRefuses) {
  start(/*stealth=*/false);
  auto home = build_home();
  records::CommandContext ctx{test_.app, "home", "home_close"};
  // No tray exists yet. With stealth off the tray icon is the way back to a closed home window, so
  // the close is refused and the window stays visible.
  auto refused = home_close(ctx);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "tray unavailable");
  EXPECT_TRUE(home->is_visible());

  auto tray = app().create_tray("briva-tray");
  // The icon starts hidden, so finding it visible after the close proves that home_close showed
  // it.
  tray->set_visible(false);
  ASSERT_TRUE(home_close(ctx).ok());
  EXPECT_FALSE(home->is_visible());
  EXPECT_TRUE(tray->visible());

  records::CommandContext from_overlay{test_.app, "main", "home_close"};
  EXPECT_EQ(home_close(from_overlay).error(), "home window only");
}

TEST_F(HomeWindowTest, ToggleHidesAVisibleHomeAndBringsItBack) {
  start();
  // The toggle runs four times in this test: it builds the missing window, hides it, shows it with
  // focus, and finally meets a hide that fails.
  on_worker(toggle_home_job);
  auto home = window("home");
  ASSERT_NE(home, nullptr) << "a missing home window is built";
  ASSERT_TRUE(home->is_visible());

  ASSERT_TRUE(window("main")->set_z_order(shell::ZLayer::NotTopmost).ok());
  on_worker(toggle_home_job);
  EXPECT_FALSE(home->is_visible());
  EXPECT_TRUE(window("main")->snapshot().always_on_top);

  on_worker(toggle_home_job);
  EXPECT_TRUE(home->is_visible());
  EXPECT_EQ(focus().owner(), "window:home");

  // The toggle job hands no status back to its caller, so a failed hide can be observed only
  // through the unchanged window and the one log line.
  home->inject_fault(shell::WindowOp::Hide, "hide failed");
  on_worker(toggle_home_job);
  EXPECT_TRUE(home->is_visible());
  EXPECT_EQ(count_logged("toggle_home_window: hide failed"), 1u);
}

TEST_F(HomeWindowTest, ClosingTheOverlayBringsHomeBackEvenWithoutAnOverlay) {
  start();
  ASSERT_TRUE(window("main")->show().ok());
  queue_overlay_close(app());
  drain_worker();
  EXPECT_FALSE(window("main")->is_visible());
  ASSERT_NE(window("home"), nullptr);

  // The overlay is now closed, not just hidden. The job called directly below must carry on
  // without it and still reveal the home window.
  ASSERT_TRUE(window("main")->close().ok());
  ASSERT_TRUE(window("home")->hide().ok());
  on_worker(hide_overlay_job);
  EXPECT_TRUE(window("home")->is_visible());
}

TEST_F(HomeWindowTest, SecondLaunchWhileHiddenBringsHomeBackUnderTheOverlay) {
  start();
  auto home = build_home();
  ASSERT_TRUE(home->hide().ok());
  ASSERT_TRUE(window("main")->show().ok());
  focus().focus_external("meeting-app");
  const auto before = focus().history().size();

  // Read before the second launch, because the callback's reply is expected to carry this same
  // address.
  const auto home_url = app().window_url("home");
  // The opener gets the home window's launcher page.
  auto home_opened = [&] {
    auto opened = test_.opener->opened_so_far();
    return std::count_if(opened.begin(), opened.end(), [](const std::string& path) { return path.ends_with("/launch-home.html"); });
  };
  // Pages are opened asynchronously, so the count is polled. Waiting for the first opening here
  // keeps it from being mistaken for the one caused by the second launch.
  ASSERT_TRUE(briva::testing::wait_until([&] { return home_opened() == 1; })) << "opened when it was built";
  // The arguments and directory are arbitrary: the reply names the home window and its address
  // whatever the second launch passed.
  EXPECT_EQ(single_instance_callback(app(), platform::InstanceHandover{{"--anything"}, "/elsewhere"}), "window home: " + home_url);
  drain_worker();
  EXPECT_TRUE(home->is_visible());
  // Its page is opened again, once: the show that followed opens no second tab.
  ASSERT_TRUE(briva::testing::wait_until([&] { return home_opened() == 2; }));
  EXPECT_EQ(app().window_stack().order(), (std::vector<std::string>{"main", "center-guide", "home"}));
  auto history = focus().history();
  ASSERT_EQ(history.size(), before + 1);
  EXPECT_EQ(history.back(), "window:home");
}

TEST_F(HomeWindowTest, ShowHomeWindowQueuesAndRepliesNull) {
  start();
  records::CommandContext ctx{test_.app, "main", "show_home_window"};
  // The reply confirms only that the request was queued, so the window is looked up after the
  // worker has been drained. The overlay may call this command, unlike home_minimize and
  // home_close.
  auto reply = show_home_window(ctx);
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(reply->is_null());
  drain_worker();
  EXPECT_NE(window("home"), nullptr);
}

TEST_F(HomeWindowTest, ResyncForgetsWhatTheToggleHidAndCancelsOverlayMotion) {
  start();
  auto visibility = app().try_state<overlay::VisibilityRuntime>();
  // The state is filled in as if a toggle had hidden the windows, so that the resync has something
  // to forget.
  visibility->hidden_by_toggle = true;
  visibility->snapshot = overlay::HiddenSnapshot{std::string("m-1"), true, true};
  auto motion = app().try_state<overlay::OverlayMotionRuntime>();
  const auto generation = motion->generation.load();
  resync_shortcuts(app());
  EXPECT_FALSE(visibility->hidden_by_toggle);
  EXPECT_FALSE(visibility->snapshot.has_value());
  // A higher generation makes motion commands posted under the earlier one stale, which is how
  // pending overlay motion is cancelled.
  EXPECT_GT(motion->generation.load(), generation);
}

TEST_F(HomeWindowTest, ThemeChangesReachTheRecordingIndicator) {
  start();
  struct Calls {
    std::mutex mutex;
    std::vector<std::pair<bool, bool>> seen;
  };
  // The hook holds its own reference to the record, so the record stays valid if a theme event
  // arrives late. The mutex is needed because the hook and the test may run on different threads.
  auto calls = std::make_shared<Calls>();
  auto hooks = std::make_shared<TrayRefreshHooks>();
  hooks->set_recording_indicator = [calls](shell::App&, bool dark, bool running) {
    std::lock_guard lock(calls->mutex);
    calls->seen.emplace_back(dark, running);
  };
  // The hooks are registered and the capture is marked as running before the build, because the
  // build itself makes the first of the two expected calls.
  app().manage(hooks);
  state().lock()->capture_status.running = true;
  auto home = build_home();
  ASSERT_TRUE(home->set_theme(shell::Theme::Dark).ok());
  // The theme event arrives asynchronously, so the test waits for the second call before it
  // compares the first and last entries.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(calls->mutex);
    return calls->seen.size() >= 2;
  }));
  std::lock_guard lock(calls->mutex);
  EXPECT_EQ(calls->seen.front(), (std::pair{false, true})) << "ensure_home_window: light theme, capture running";
  EXPECT_EQ(calls->seen.back(), (std::pair{true, true})) << "the theme event";
}

}  // namespace
}  // namespace briva::windows
