// The native drag of the overlay through the window host's simulated move
// loop: the snap to the monitor's centre, the primary button, a drag cut off
// by a newer generation, the window closed mid-drag, and every way the drag
// fails to start.
#include <gtest/gtest.h>

#include "overlay/motion_desk.hpp"
#include "overlay/overlay_drag.hpp"
#include "overlay/overlay_window_commands.hpp"
#include "support/log_recorder.hpp"

namespace briva::overlay::testing {
namespace {

// Offers two ways into a drag. drag() runs the whole command, whose gesture takes a generation of
// its own before the callback is installed. install_and_wait() skips that and installs for the
// current generation, so after it the counter has risen by one, not two.
class OverlayDrag : public MotionDesk {
 protected:
  shell::NativeDrag& host() { return app().native_drag(); }

  // The page's start_overlay_drag, to its reply; frames are stepped while
  // the gesture's begin waits for one.
  records::JsonResult drag() {
    return run_task(start_overlay_drag({test_.app, "main", "start_overlay_drag"}));
  }

  // A path from (100, 100) moving the overlay's left edge by each delta.
  static std::vector<shell::DragStep> path_by(std::initializer_list<int> deltas) {
    // The first step is the press itself and is not counted as a move, so path[1] belongs to the
    // first delta. Deltas are measured from the press, not from the step before: with the overlay
    // at 100, {20, 40} puts it at 120 and then 140.
    std::vector<shell::DragStep> path{{{100, 100}, {}}};
    for (int dx : deltas) path.push_back({{100 + dx, 100}, {}});
    return path;
  }

  std::uint64_t moves() { return host().snapshot().at("moves").get<std::uint64_t>(); }

  // Starts the drag on the main thread as the command's job does, for the
  // current generation; `then` runs in the same main-thread turn.
  Status install_and_wait(std::function<void()> then = {}) {
    auto [sender, receiver] = make_oneshot<Status>();
    auto shared_sender = std::make_shared<OneShotSender<Status>>(std::move(sender));
    const auto generation = runtime().generation.load();
    on_main([&] {
      install_native_drag(app(), overlay(), runtime_, generation, std::move(*shared_sender));
      // This still runs before the posted start is handled, which lets a test change the buttons
      // between the two.
      if (then) then();
    });
    on_main([] {});  // the posted start is handled
    auto reply = receiver.wait();
    if (!reply) return err("no reply");
    return std::move(*reply);
  }
};

TEST(OverlayDragSnap, LeftEdgeWithinTwelvePixelsTimesTheScaleSnapsToTheCentre) {
  const MonitorInfo hi_dpi{"DISPLAY2", {1920, 0, 2880, 1560}, 1.5, {1920, 0, 2880, 1620}, false};
  const MonitorInfo plain{"DISPLAY1", {0, 0, 1920, 1040}, 1.0, {0, 0, 1920, 1080}, true};
  struct Case {
    const MonitorInfo* monitor;
    std::int32_t left;
    std::int32_t width;
    std::int32_t expected;
  };
  // 144 DPI: centre 2940 for 840 px, 18 px snap.
  for (const auto& c : {Case{&hi_dpi, 2958, 840, 2940}, Case{&hi_dpi, 2959, 840, 2959}, Case{&hi_dpi, 2922, 840, 2940},
                        Case{&hi_dpi, 2921, 840, 2921}, Case{&plain, 690, 561, 680}, Case{&plain, 668, 561, 680},
                        Case{&plain, 667, 561, 667}}) {
    SCOPED_TRACE(c.left);
    // The rectangle is given by its edges, so the right one is left + width. For 561 px on the
    // plain monitor the centred left edge is (1920 - 561) / 2 = 679.5: 668 is 11.5 px away and
    // snaps to the rounded 680, while 667 is 12.5 px away and stays.
    EXPECT_EQ(snapped_drag_left(*c.monitor, {c.left, 10, c.left + c.width, 410}), c.expected);
  }
}

TEST_F(OverlayDrag, TheMoveLoopMovesTheOverlayAndSnapsItToTheCentre) {
  start({0, 100, 561, 400});
  host().script_path(path_by({300, 690}));  // left 300, then 690: 10 px right of 679.5
  const auto generation = runtime().generation.load();
  ASSERT_TRUE(drag().ok());
  // The last step is 690 - 679.5 = 10.5 px from the centre, within the 12 px limit, and the
  // snapped edge is rounded up to 680.
  EXPECT_EQ(overlay_rect(), (Rect{680, 100, 561, 400}));
  EXPECT_EQ(moves(), 2u);
  EXPECT_EQ(host().snapshot().at("button_ups"), 1);
  EXPECT_FALSE(host().has_callback("main", generation + 1)) << "the callback is removed when the drag ends";
  // Beginning the gesture takes one generation, under which the callback was registered, and
  // ending it takes another.
  EXPECT_EQ(runtime().generation.load(), generation + 2) << "the gesture's generation ends with the drag";
}

// The native windows' pointer: the window manager moves the window to each
// of `moves` while the button is held, the last being where it is released.
class WindowManagerMove final : public shell::DesktopPointer {
 public:
  explicit WindowManagerMove(std::function<void(const shell::DragRect&)> moved) : moved_(std::move(moved)) {}
  bool buttons_swapped() const override { return false; }
  bool button_down(bool right) const override { return !right; }
  Result<shell::CursorPoint> cursor_position() const override { return shell::CursorPoint{100, 100}; }
  Status release_capture() override { return {}; }
  // The window has already moved when the callback is asked, and whatever the callback writes to
  // `at` is not read back. A snap therefore reaches the window only if the drag code moves the
  // window itself. The second argument marks the step where the button is released, and a false
  // answer ends the loop early.
  void run_move_loop(const std::string&, shell::CursorPoint, Moving moving) override {
    for (std::size_t i = 0; i < moves.size(); ++i) {
      moved_(moves[i]);
      shell::DragRect at = moves[i];
      if (!moving(at, i + 1 == moves.size())) return;
    }
  }
  std::vector<shell::DragRect> moves;

 private:
  std::function<void(const shell::DragRect&)> moved_;
};

TEST_F(OverlayDrag, TheWindowManagersMoveSnapsToTheCentreWhereTheButtonIsReleased) {
  start({0, 100, 561, 400});
  auto desktop = std::make_shared<WindowManagerMove>([this](const shell::DragRect& at) {
    // Turns edges into a position and a size: {690, 100, 1251, 500} becomes 561 by 400 at (690,
    // 100).
    overlay()->desktop_geometry({at.left, at.top}, {static_cast<std::uint32_t>(at.right - at.left), static_cast<std::uint32_t>(at.bottom - at.top)});
  });
  // Past the centre on the way (679.5 for 561 px), released 10 px right of it.
  desktop->moves = {{300, 100, 861, 500}, {679, 100, 1240, 500}, {690, 100, 1251, 500}};
  host().use_desktop(desktop);
  ASSERT_TRUE(drag().ok());
  // The pointer's callback captures this fixture, so the host lets go of it before the test ends.
  host().use_desktop(nullptr);
  EXPECT_EQ(overlay_rect(), (Rect{680, 100, 561, 400}));
  EXPECT_EQ(moves(), 3u);
  EXPECT_EQ(host().snapshot().at("button_ups"), 1);
}

TEST_F(OverlayDrag, AtHighDpiEighteenPixelsSnapAndNineteenDoNot) {
  // The press is at 100 and the overlay starts at 2000, so the deltas propose 2958 and 2959. The
  // centre is 1920 + (2880 - 840) / 2 = 2940 and the limit is 12 * 1.5 = 18 px: the first is
  // exactly 18 away and snaps, the second is 19 away and stays.
  for (const auto& [delta, expected] : {std::pair{958, 2940.0}, std::pair{959, 2959.0}}) {
    SCOPED_TRACE(delta);
    start({2000, 100, 840, 600}, {kDesk1080, kDeskHiDpi});
    host().script_path(path_by({delta}));
    ASSERT_TRUE(drag().ok());
    EXPECT_EQ(overlay_rect().x, expected);
    // Joins this round's worker so that the next start() can assign a new thread.
    TearDown();
  }
}

TEST_F(OverlayDrag, OnlyThePrimaryButtonStartsTheMoveLoop) {
  struct Case {
    bool swapped, left, right, moves;
  };
  // With swapped buttons the right one is the primary: holding left then leaves the overlay at
  // 100, and holding right moves it to 140.
  for (const auto& c : {Case{false, true, false, true}, Case{false, false, true, false}, Case{true, true, false, false},
                        Case{true, false, true, true}}) {
    SCOPED_TRACE(::testing::Message() << "swapped " << c.swapped << " left " << c.left << " right " << c.right);
    start({100, 100, 560, 400});
    host().set_swapped(c.swapped);
    host().script_path(path_by({40}));
    host().set_buttons(c.left, c.right);
    // A press of the other button is not a failure: the command succeeds and simply moves nothing.
    ASSERT_TRUE(drag().ok());
    EXPECT_EQ(overlay_rect().x, c.moves ? 140 : 100);
    // In rounds where the loop never ran the path was not used, so it is cleared.
    host().script_path({});
    TearDown();
  }
}

TEST_F(OverlayDrag, AKeyboardMoveCutsTheDragOffWhereTheOverlayStands) {
  start({100, 100, 560, 400});
  std::optional<Rect> before_cut, after_cut;
  auto path = path_by({20, 40, 60, 80});
  // path[2] is the step with delta 40, so the overlay stands at 140 when the new generation is
  // taken from inside the move loop.
  path[2].during = [&] {
    before_cut = overlay_rect();
    // A hotkey press takes a new generation.
    (void)post_overlay_motion_command(runtime(), OverlayMotionCommand::keyboard_motion(control_arrow(MotionMode::Move, 1, 0), {}),
                                      std::nullopt);
  };
  // This step proposes 160. By then the drag's generation is out of date, so the overlay must
  // still be at 140, and the step with delta 80 is never reached.
  path[3].during = [&] { after_cut = overlay_rect(); };
  host().script_path(std::move(path));
  ASSERT_TRUE(drag().ok()) << "an overtaken drag still succeeds";
  // Both values are set only inside the loop, so this also proves that both steps ran.
  ASSERT_TRUE(before_cut && after_cut);
  EXPECT_EQ(before_cut->x, 140);
  EXPECT_EQ(*after_cut, *before_cut) << "the next proposed rectangle keeps the window where it is";
  EXPECT_EQ(moves(), 3u) << "the loop ended at that step";
  // A drag cut short is counted as a cancel.
  EXPECT_EQ(host().snapshot().at("cancels"), 1);
}

TEST_F(OverlayDrag, ClosingTheOverlayDuringTheDragRepliesOnce) {
  start({100, 100, 560, 400});
  ::briva::testing::LogRecorder::installed().clear();
  auto path = path_by({20, 40, 60});
  // The window goes away at the first delta, and the two steps after it must not be counted as
  // moves.
  path[1].during = [&] { ASSERT_TRUE(overlay()->close().ok()); };
  host().script_path(std::move(path));
  auto replied = drag();
  ASSERT_FALSE(replied.ok());
  EXPECT_EQ(replied.error(), "overlay closed during drag");
  EXPECT_EQ(moves(), 1u);
  EXPECT_EQ(host().snapshot().at("button_ups"), 0) << "no release is posted to a window that is gone";
  EXPECT_TRUE(host().snapshot().at("callbacks").empty());
  // The recorder was cleared at the start of the test, so a warning left by another test cannot be
  // mistaken for one from this drag.
  EXPECT_FALSE(::briva::testing::LogRecorder::installed().has(log::Level::Warn, "could not detach overlay drag callback"));
}

TEST_F(OverlayDrag, AButtonReleasedBeforeTheStartIsHandledMovesNothing) {
  start({100, 100, 560, 400});
  host().script_path(path_by({50}));
  const auto generation = runtime().generation.load();
  // The buttons go up after the callback is installed but before the start message is handled. The
  // drag then ends with success and no move, and still has to remove its callback and end its
  // generation.
  ASSERT_TRUE(install_and_wait([&] { host().set_buttons(false, false); }).ok());
  EXPECT_EQ(overlay_rect().x, 100);
  EXPECT_EQ(moves(), 0u);
  EXPECT_FALSE(host().has_callback("main", generation));
  EXPECT_EQ(runtime().generation.load(), generation + 1);
  host().script_path({});
}

TEST_F(OverlayDrag, WithoutAScriptedPathAPressSucceedsWithoutMoving) {
  start({100, 100, 560, 400});
  host().set_buttons(true, false);  // held, but the desktop has no move loop to offer
  // A press that finds no move loop counts as an ordinary drag of zero steps, not as an error.
  ASSERT_TRUE(drag().ok());
  EXPECT_EQ(overlay_rect().x, 100);
  EXPECT_EQ(moves(), 0u);
  EXPECT_TRUE(host().snapshot().at("callbacks").empty());
}

TEST_F(OverlayDrag, AStartThatFailsRepliesItsTextAndEndsTheGesture) {
  struct Case {
    shell::NativeDrag::Faults faults;
    std::string text;
  };
  // The first two faults are plain flags, and the expected texts are the drag code's own. The
  // other three carry a system error text that must come back word for word.
  std::vector<Case> cases{{{.register_message = true}, "could not register overlay drag message"},
                          {{.install = true}, "could not install overlay drag callback"},
                          {{.post = "Недостаточно квот (os error 1816)"}, "Недостаточно квот (os error 1816)"},
                          {{.cursor = "Отказано в доступе (os error 5)"}, "Отказано в доступе (os error 5)"},
                          {{.release_capture = "Неверный дескриптор (os error 6)"}, "Неверный дескриптор (os error 6)"}};
  start({100, 100, 560, 400});
  ::briva::testing::LogRecorder::installed().clear();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    host().set_faults(c.faults);
    host().set_buttons(true, false);
    // Read again in each round because every failed start raises it by one. All cases share one
    // app, so a callback left behind by one of them would show up in the check below.
    const auto generation = runtime().generation.load();
    auto replied = install_and_wait();
    ASSERT_FALSE(replied.ok());
    EXPECT_EQ(replied.error(), c.text);
    EXPECT_EQ(runtime().generation.load(), generation + 1);
    EXPECT_TRUE(host().snapshot().at("callbacks").empty());
  }
  host().set_faults({});
  // Undoing a failed start must not itself produce a warning about detaching.
  EXPECT_FALSE(::briva::testing::LogRecorder::installed().has(log::Level::Warn, "could not detach overlay drag callback"));

  // A handle that cannot be read fails before anything is registered.
  on_main([&] { overlay()->inject_fault(shell::WindowOp::NativeHandle, "Неверный дескриптор окна (os error 1400)"); });
  auto replied = install_and_wait();
  ASSERT_FALSE(replied.ok());
  EXPECT_EQ(replied.error(), "Неверный дескриптор окна (os error 1400)");
}

TEST_F(OverlayDrag, AFailedRemovalIsLoggedAndTheCallbackStays) {
  start({100, 100, 560, 400});
  ::briva::testing::LogRecorder::installed().clear();
  host().set_faults({.remove = true});
  host().set_buttons(true, false);
  const auto generation = runtime().generation.load();
  // The failed removal does not spoil the drag: the caller still gets success, and the log is
  // where the failure shows.
  ASSERT_TRUE(install_and_wait().ok());
  EXPECT_TRUE(::briva::testing::LogRecorder::installed().has(log::Level::Warn, "could not detach overlay drag callback"));
  EXPECT_TRUE(host().has_callback("main", generation));
  // The generation still moves on, so the callback left behind belongs to one that is no longer
  // current.
  EXPECT_EQ(runtime().generation.load(), generation + 1);
  host().set_faults({});
}

}  // namespace
}  // namespace briva::overlay::testing
