// The shell with native windows, against a desktop that only records: what
// the window model asks of the desktop, and what the desktop tells the model.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/shell/app.hpp"
#include "support/test_shell.hpp"

namespace briva::shell {
namespace {

using testing::make_test_app;
using testing::RunningApp;
using testing::TempDir;
using testing::wait_until;

// One request as the desktop received it. `create` files one as well, with `activate` false, so a
// window has an entry before any `apply`.
struct Applied {
  std::string label;
  NativeWindowTarget target;
  bool activate = false;
};

// A desktop that records every request and runs the main loop itself. The
// window manager's move follows `moves` (each a place the window is moved
// to; the last one is where the button is released).
class RecordingDesktop final : public WindowPresenter, public DesktopPointer, public std::enable_shared_from_this<RecordingDesktop> {
 public:
  std::string description() const override { return "recording desktop"; }
  // Kept so that a test can play the desktop: it calls the members of `sink_` to report focus,
  // moves or a close request.
  void attach(PresenterSink sink) override { sink_ = std::move(sink); }
  // A refusal returns before anything is recorded, so `created` and `applied` hold accepted
  // windows only. An accepted one goes into both lists, which lets `last_applied` answer straight
  // after creation.
  Status create(const std::string& label, const std::string& url, const NativeWindowTarget& target) override {
    std::lock_guard lock(mutex_);
    if (fail_create) return err("no window for you");
    created.push_back({label, url});
    applied.push_back({label, target, false});
    return {};
  }
  void apply(const std::string& label, const NativeWindowTarget& target, bool activate) override {
    std::lock_guard lock(mutex_);
    applied.push_back({label, target, activate});
  }
  void destroy(const std::string& label) override {
    std::lock_guard lock(mutex_);
    destroyed.push_back(label);
  }
  // `shared_from_this` needs an object already owned by a `shared_ptr`, otherwise it throws;
  // `NativeApp` makes the desktop with `make_shared`.
  std::shared_ptr<DesktopPointer> pointer() override { return shared_from_this(); }
  nlohmann::json snapshot() const override { return {{"windows", created.size()}}; }

  // Blocks the calling thread until `quit`, and calls `serve_jobs` once for each batch of wakes.
  // `quit` goes first: when it is seen together with pending wakes, the loop ends without serving
  // them.
  void run_loop(std::function<void()> serve_jobs) override {
    std::unique_lock lock(mutex_);
    loops_run = true;
    while (!quit_) {
      // The condition looks at the counter, so a `wake` that came before the wait began is not
      // lost.
      woken_.wait(lock, [this] { return quit_ || wakes_ > 0; });
      if (quit_) break;
      // Cleared before the jobs run, not after: a wake that arrives during `serve_jobs` counts
      // again and makes the next wait return at once. Three wakes before this point lead to a
      // single call.
      wakes_ = 0;
      // The jobs call back into `create`, `apply` and `destroy`, which take this same
      // non-recursive mutex; holding it here would deadlock.
      lock.unlock();
      serve_jobs();
      lock.lock();
    }
  }
  void wake() override {
    {
      // The lock ends with this block, so the thread that is notified can take the mutex at once.
      std::lock_guard lock(mutex_);
      ++wakes_;
    }
    woken_.notify_all();
  }
  void quit() override {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    woken_.notify_all();
  }

  bool buttons_swapped() const override { return false; }
  // Only the left button can be held here; the right one always reads as up.
  bool button_down(bool right) const override { return !right && button_held; }
  Result<CursorPoint> cursor_position() const override { return CursorPoint{10, 10}; }
  Status release_capture() override { return {}; }
  // Plays `moves` back on the calling thread and returns when the places run out or `moving`
  // returns false. With three places, `released` is false, false, true. With none, the callback is
  // not called at all.
  void run_move_loop(const std::string& label, CursorPoint, Moving moving) override {
    move_loop_label = label;
    for (std::size_t i = 0; i < moves.size(); ++i) {
      // A copy, so that `moves` keeps its places whatever the callback does to the rectangle; the
      // drag test plays the same list twice.
      DragRect at = moves[i];
      // Counted before the callback answers, so the place at which a move is cut off is included.
      ++moves_reported;
      const bool released = i + 1 == moves.size();
      if (!moving(at, released)) break;
    }
    // Cleared after a cut-off move too, so a test must set `button_held` again before each drag.
    button_held = false;
  }

  // Searches from the newest entry back and returns a copy, which stays valid after the lock is
  // gone while `applied` grows. Empty if the label was never recorded, so dereference it only for
  // a window that was created.
  std::optional<Applied> last_applied(const std::string& label) {
    std::lock_guard lock(mutex_);
    for (auto it = applied.rbegin(); it != applied.rend(); ++it)
      if (it->label == label) return *it;
    return std::nullopt;
  }
  // Compared before and after an operation, this shows that no request was sent, which
  // `last_applied` alone could not tell.
  std::size_t applied_count() {
    std::lock_guard lock(mutex_);
    return applied.size();
  }

  PresenterSink sink_;
  // Guards the wake state and the lists of requests, which the main loop's thread writes. The
  // members for the move are used without it: the tests set them before handing a drag to the main
  // thread and read them afterwards.
  std::mutex mutex_;
  std::condition_variable woken_;
  int wakes_ = 0;
  bool quit_ = false;
  bool loops_run = false;
  bool fail_create = false;
  std::vector<std::pair<std::string, std::string>> created;
  std::vector<Applied> applied;
  std::vector<std::string> destroyed;
  bool button_held = false;
  std::vector<DragRect> moves;
  std::size_t moves_reported = 0;
  std::string move_loop_label;
};

// An app wired to a `RecordingDesktop`, with logs of what it announced and which window events it
// raised. The callbacks hold `this`, so the object must stay in place. `dir` comes first and is
// therefore destroyed last, after the app that uses it.
struct NativeApp {
  TempDir dir;
  testing::TestApp test;
  std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
  std::vector<std::string> announced;
  std::mutex announced_mutex;
  std::vector<std::pair<std::string, WindowEventKind>> events;
  std::mutex events_mutex;

  explicit NativeApp(ShellOptions options = {}) {
    // Replaces any `announce` the caller put into the options.
    options.announce = [this](const std::string& line) {
      std::lock_guard lock(announced_mutex);
      announced.push_back(line);
    };
    App::Handlers handlers;
    handlers.window_event = [this](App&, const std::string& label, const WindowEvent& event) {
      std::lock_guard lock(events_mutex);
      events.emplace_back(label, event.kind);
    };
    test = make_test_app(dir.path(), std::move(handlers), {}, options);
    // Done before a test starts its `RunningApp`, so that the run finds the desktop's loop to use
    // as the main loop.
    test.app->use_window_presenter(desktop);
  }
  // Tells whether the event came at any time so far, not how often or in which order. Wrap it in
  // `wait_until` where the event may arrive late.
  bool heard(const std::string& label, WindowEventKind kind) {
    std::lock_guard lock(events_mutex);
    return std::find(events.begin(), events.end(), std::pair{label, kind}) != events.end();
  }
};

// Creates the window on the main thread. A fatal assertion leaves only the lambda, so after a
// failed creation the helper still returns, with a null pointer.
std::shared_ptr<Window> make_window(NativeApp& native, RunningApp& running, WindowConfig config) {
  std::shared_ptr<Window> window;
  running.on_main([&] {
    auto made = native.test.app->create_window(config);
    ASSERT_TRUE(made.ok()) << made.error();
    window = *made;
  });
  return window;
}

TEST(NativeWindows, PagesLoadAtCreationAndTheirAddressesStayInside) {
  NativeApp native;
  RunningApp running(native.test.app);
  auto main = make_window(native, running, WindowConfig{.label = "main", .url = "index.html", .visible = false});
  // Read once a job ran on the main thread: the run may not have reached
  // the loop before.
  EXPECT_TRUE(native.desktop->loops_run) << "the desktop's loop is the main loop";
  ASSERT_EQ(native.desktop->created.size(), 1u);
  EXPECT_EQ(native.desktop->created[0].first, "main");
  EXPECT_EQ(native.desktop->created[0].second, native.test.app->window_url("main")) << "the page loads while hidden";
  // No `apply` is needed for this: the entry may be the one `create` filed with the hidden target.
  EXPECT_FALSE(native.desktop->last_applied("main")->target.visible);

  running.on_main([&] { ASSERT_TRUE(main->show().ok()); });
  EXPECT_TRUE(native.desktop->last_applied("main")->target.visible);
  // No browser tab: nothing printed, nothing opened, also for a second launch
  // or for a hidden page the start needs running (it runs already).
  EXPECT_EQ(native.test.app->present_window_again("main"), "");
  native.test.app->open_hidden_window_page("main");
  running.on_main([&] {
    ASSERT_TRUE(main->hide().ok());
    ASSERT_TRUE(main->show().ok());
  });
  EXPECT_TRUE(native.test.opener->opened_so_far().empty());
  std::lock_guard lock(native.announced_mutex);
  EXPECT_TRUE(native.announced.empty());
}

TEST(NativeWindows, ACreationTheDesktopRefusesLeavesNoWindow) {
  NativeApp native;
  // Set before the app runs, so the main thread does not read it while it changes.
  native.desktop->fail_create = true;
  RunningApp running(native.test.app);
  running.on_main([&] {
    auto made = native.test.app->create_window(WindowConfig{.label = "home", .url = "home.html"});
    ASSERT_FALSE(made.ok());
    // The desktop's own text comes last, behind a prefix that names the window.
    EXPECT_EQ(made.error(), "native window `home`: no window for you");
  });
  EXPECT_EQ(native.test.app->get_window("home"), nullptr);
}

// Each change of the model reaches the desktop with the state it leaves;
// only an activation the focus rules allow is asked of it.
TEST(NativeWindows, TheModelDrivesTheDesktopsWindow) {
  NativeApp native;
  RunningApp running(native.test.app);
  // Another program holds the focus before the window exists, so the steps start from a window
  // that is not focused.
  native.test.app->focus().focus_external("meeting-app");
  auto main = make_window(native, running,
                          WindowConfig{.label = "main", .url = "index.html", .width = 560, .height = 480, .visible = false,
                                       .focus = false, .decorations = false, .transparent = true, .always_on_top = true});
  // One change, a check of the target it leaves, and whether the request must ask for activation.
  // `what` names the step when a check fails.
  struct Step {
    const char* what;
    std::function<Status()> change;
    std::function<bool(const NativeWindowTarget&)> shows;
    bool activates;
  };
  // The steps build on one another on a single window, so their order matters: the restore, for
  // example, needs the minimise before it.
  const std::vector<Step> steps = {
      {"revealed without focus", [&] { return main->show(); }, [](const auto& t) { return t.visible && t.always_on_top; }, false},
      {"moved", [&] { return main->set_position({40, 60}); }, [](const auto& t) { return t.position == PhysicalPosition{40, 60}; }, false},
      {"resized", [&] { return main->set_size({600, 500}); }, [](const auto& t) { return t.size == PhysicalSize{600, 500}; }, false},
      {"bounds", [&] { return main->set_bounds({1, 2}, {640, 520}); },
       [](const auto& t) { return t.position == PhysicalPosition{1, 2} && t.size == PhysicalSize{640, 520}; }, false},
      {"minimum size", [&] { return main->set_min_size(LogicalSize{320, 400}); },
       [](const auto& t) { return t.min_size == LogicalSize{320, 400}; }, false},
      {"off the taskbar", [&] { return main->set_skip_taskbar(true); }, [](const auto& t) { return t.skip_taskbar; }, false},
      {"not above", [&] { return main->set_z_order(ZLayer::NotTopmost); }, [](const auto& t) { return !t.always_on_top; }, false},
      {"click-through", [&] { return main->set_ignore_cursor_events(true); }, [](const auto& t) { return t.ignore_cursor_events; }, false},
      {"minimised", [&] { return main->minimize(); }, [](const auto& t) { return t.minimized; }, false},
      {"restored and activated", [&] { return main->unminimize(); }, [](const auto& t) { return !t.minimized && t.visible; }, true},
      {"focused", [&] { return main->set_focus(); }, [](const auto& t) { return t.visible; }, true},
      {"hidden", [&] { return main->hide(); }, [](const auto& t) { return !t.visible; }, false},
  };
  for (const auto& step : steps) {
    running.on_main([&] { ASSERT_TRUE(step.change().ok()) << step.what; });
    // Only the newest request is checked; any that the same change sent before it are not looked
    // at.
    auto last = native.desktop->last_applied("main");
    ASSERT_TRUE(last.has_value()) << step.what;
    EXPECT_TRUE(step.shows(last->target)) << step.what;
    EXPECT_EQ(last->activate, step.activates) << step.what;
  }
  // Under the activation block (a reveal) a focus request activates nothing.
  ASSERT_TRUE(native.test.app->focus().install_activation_block().ok());
  // The call still succeeds under the block; what differs is the `activate` flag checked next.
  running.on_main([&] { ASSERT_TRUE(main->set_focus().ok()); });
  EXPECT_FALSE(native.desktop->last_applied("main")->activate);
  // A failing operation changes nothing on the desktop either.
  const auto before = native.desktop->applied_count();
  main->inject_fault(WindowOp::Move, std::string("refused"));
  running.on_main([&] { EXPECT_FALSE(main->set_position({5, 5}).ok()); });
  EXPECT_EQ(native.desktop->applied_count(), before);

  running.on_main([&] { ASSERT_TRUE(main->close().ok()); });
  // The destroy request may come after the job that closed the window, so the test polls, taking
  // the mutex the main loop writes under.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(native.desktop->mutex_);
    return native.desktop->destroyed == std::vector<std::string>{"main"};
  }));
}

TEST(NativeWindows, WhatTheDesktopDidReachesTheModel) {
  ShellOptions options;
  // Short, so that the wait of 100 ms further down is well past it.
  options.page_gone_after = std::chrono::milliseconds(20);
  NativeApp native(options);
  RunningApp running(native.test.app);
  auto home = make_window(native, running, WindowConfig{.label = "home", .url = "home.html", .visible = true, .focus = false});
  // A reference to the desktop's member. Each report is made inside `on_main`, as a desktop would
  // make it from its own loop.
  auto& sink = native.desktop->sink_;

  running.on_main([&] { sink.configured("home", {300, 200}, {1100, 720}); });
  EXPECT_EQ(*home->outer_position(), (PhysicalPosition{300, 200}));
  EXPECT_EQ(*home->outer_size(), (PhysicalSize{1100, 720}));
  ASSERT_TRUE(wait_until([&] { return native.heard("home", WindowEventKind::Moved); }));

  running.on_main([&] { sink.focused("home"); });
  EXPECT_EQ(native.test.app->focus().owner(), "window:home");
  running.on_main([&] { sink.focus_left(); });
  EXPECT_EQ(native.test.app->focus().owner(), "external:desktop");
  // A focus the desktop reports is a fact, also while activations are refused.
  ASSERT_TRUE(native.test.app->focus().install_activation_block().ok());
  running.on_main([&] { sink.focused("home"); });
  EXPECT_EQ(native.test.app->focus().owner(), "window:home");
  ASSERT_TRUE(native.test.app->focus().remove_activation_block().ok());

  running.on_main([&] { sink.state_changed("home", false, true); });
  EXPECT_TRUE(home->is_maximized());

  running.on_main([&] {
    sink.monitors_changed({Monitor{"screen-1", {0, 0, 1280, 800}, {0, 30, 1280, 770}, 1.0}}, 0);
  });
  ASSERT_EQ(native.test.app->monitor_layout().monitors().size(), 1u);
  EXPECT_EQ(native.test.app->monitor_layout().primary()->work_area, (PhysicalRect{0, 30, 1280, 770}));

  // A page that goes (a reload, a crash) leaves its window where it is.
  native.test.host->set_connected("home", true);
  native.test.host->set_connected("home", false);
  // A fixed sleep, because the test must show that nothing happens: there is no condition to wait
  // for. It lasts five times `page_gone_after`.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(home->is_visible());

  // Closed by the user through the window manager: hidden, not gone.
  running.on_main([&] { sink.close_requested("home"); });
  EXPECT_FALSE(home->is_visible());
  EXPECT_NE(native.test.app->get_window("home"), nullptr);
  // The hiding reached the desktop as well, not only the model.
  EXPECT_FALSE(native.desktop->last_applied("home")->target.visible);
  EXPECT_TRUE(native.heard("home", WindowEventKind::CloseRequested));
  EXPECT_TRUE(native.desktop->destroyed.empty());
}

TEST(NativeWindows, TheWindowManagersMoveEndsWhereTheDragCallbackSays) {
  NativeApp native;
  RunningApp running(native.test.app);
  auto home = make_window(native, running, WindowConfig{.label = "home", .url = "home.html", .width = 400, .height = 300, .x = 0, .y = 0});
  auto& drag = native.test.app->native_drag();
  std::vector<DragRect> heard;
  bool cancel_at_second = false;
  ASSERT_TRUE(drag.install_callback("home", 7, [&](const DragMessage& message) {
    // False leaves the rectangle as it is; true, below, says that it was rewritten.
    if (message.kind != DragMessageKind::Moving) return false;
    // Stored before the rewrite, so `heard` holds the places as the desktop reported them.
    heard.push_back(*message.rect);
    if (cancel_at_second && heard.size() == 2) {
      *message.rect = DragRect{5, 5, 405, 305};
      drag.post_cancel_mode("home");
      return true;
    }
    message.rect->left = 100;  // a snap
    // Both edges are set, which keeps the width: 500 - 100 = 400.
    message.rect->right = 500;
    return true;
  }));

  // Nothing held: no move at all.
  running.on_main([&] { ASSERT_TRUE(native.test.app->drag_window("home").ok()); });
  EXPECT_TRUE(native.desktop->move_loop_label.empty());

  native.desktop->button_held = true;
  // Each place is 400 by 300, the size of the window, so only the position changes.
  native.desktop->moves = {{20, 30, 420, 330}, {90, 40, 490, 340}, {97, 41, 497, 341}};
  running.on_main([&] { ASSERT_TRUE(native.test.app->drag_window("home").ok()); });
  EXPECT_EQ(native.desktop->move_loop_label, "home");
  ASSERT_EQ(heard.size(), 3u) << "each place the window manager moved it to";
  // The window manager placed it; only the rewrite at the release lands.
  EXPECT_EQ(*home->outer_position(), (PhysicalPosition{100, 41}));

  // Cut off in the middle (a newer motion): the move ends there.
  heard.clear();
  // `heard` was emptied just before, since the callback cancels when its size reaches 2 and the
  // first drag had left 3 entries.
  cancel_at_second = true;
  native.desktop->button_held = true;
  native.desktop->moves_reported = 0;
  running.on_main([&] { ASSERT_TRUE(native.test.app->drag_window("home").ok()); });
  // The callback cancelled at the second place, so the third was never played.
  EXPECT_EQ(native.desktop->moves_reported, 2u);
  // The rectangle written along with the cancel lands, although the button was not released at
  // that place.
  EXPECT_EQ(*home->outer_position(), (PhysicalPosition{5, 5}));
}

}  // namespace
}  // namespace briva::shell
