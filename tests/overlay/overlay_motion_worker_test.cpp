// The overlay-motion worker against the window model, frame by frame on a
// hand-stepped clock: keyboard presses and holds, the centre snap, reduced
// motion, the visibility commands, monitor changes and the idle sleep.
#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "overlay/motion_desk.hpp"
#include "overlay/overlay_apply.hpp"
#include "records/app_state.hpp"
#include "support/test_shell.hpp"

namespace briva::overlay::testing {
namespace {

// Seconds per frame in the expected values. It has to agree with the step by which frames()
// advances the clock, or the computed curves drift away from the window.
constexpr double kFrame = 0.016666667;

// The curve the animation is expected to follow, from 0 to 1 and flat at both ends. The clamp
// keeps frames after the end at exactly 1.
double smoothstep(double u) {
  u = std::clamp(u, 0.0, 1.0);
  return u * u * (3 - 2 * u);
}

// Pairs the pressed binding with one fixed list of bindings, the same for every press, so a test
// can hold other arrows than the one it pressed.
OverlayMotionCommand press(OverlayMotionBinding binding) {
  return OverlayMotionCommand::keyboard_motion(binding, {control_arrow(MotionMode::Move, 1, 0), control_arrow(MotionMode::Move, 1, 0, true),
                                                         control_arrow(MotionMode::Resize, 1, 0), control_arrow(MotionMode::Move, 0, 1)});
}

// Control is down in every result; only the two arrows vary.
platform::HeldKeys control_and(bool right, bool down = false) {
  platform::HeldKeys keys;
  keys.control = true;
  keys.right = right;
  keys.down = down;
  return keys;
}

class MotionWorker : public MotionDesk {};

TEST_F(MotionWorker, OnePressMovesAlongTheSmoothstepIn018Seconds) {
  struct Case {
    shell::Monitor monitor;
    bool fast;
    double distance;
  };
  // The distances follow from one 24 px step: tripled to 72 for the fast binding, and multiplied
  // by the scale 1.5 to 36 on the high-density monitor.
  for (const auto& c : {Case{kDesk1080, false, 24}, Case{kDesk1080, true, 72}, Case{kDeskHiDpi, false, 36}}) {
    SCOPED_TRACE(c.monitor.name + (c.fast ? " fast" : ""));
    const double x0 = c.monitor.work_area.x + 100;
    start({x0, 100, 560 * c.monitor.scale_factor, 400 * c.monitor.scale_factor}, {c.monitor});
    ASSERT_TRUE(post_and_settle(press(control_arrow(MotionMode::Move, 1, 0, c.fast))).ok());
    EXPECT_EQ(overlay_rect().x, x0) << "nothing moves before the first frame";
    for (int n = 1; n <= 12; ++n) {
      frames(1);
      // The window sits on whole pixels, so the curve is rounded. For a 24 px step, frame 6 is at
      // 0.1 / 0.18 = 0.556, where the curve is about 0.583 and the window has moved 14 px. Frame
      // 11, at 0.183 s, is past the end.
      const double expected = std::round(x0 + c.distance * smoothstep(n * kFrame / 0.18));
      EXPECT_EQ(overlay_rect().x, expected) << "frame " << n;
    }
    EXPECT_EQ(overlay_rect().x, x0 + c.distance);
    EXPECT_TRUE(clock().waits_untimed()) << "idle once the animation ended";
    // Each case starts a new desk, so the old one is taken down by hand first. The test framework
    // calls TearDown once more after the body, so it has to bear a repeated call.
    TearDown();
    running_.reset();
    worker_ = {};
  }
}

TEST_F(MotionWorker, HoldingWaitsThenRampsToFullSpeedAndStopsOnRelease) {
  struct Case {
    MotionMode mode;
    double speed;  // px per second at full speed
  };
  for (const auto& c : {Case{MotionMode::Move, 640}, Case{MotionMode::Resize, 400}}) {
    SCOPED_TRACE(c.mode == MotionMode::Move ? "move" : "resize");
    start({100, 100, 560, 400});
    auto value = [&] { return c.mode == MotionMode::Move ? overlay_rect().x : overlay_rect().width; };
    const double first = value();
    // The keys are held before the press is posted, so the worker finds them down from its first
    // look.
    hold(control_and(true));
    ASSERT_TRUE(post_and_settle(press(control_arrow(c.mode, 1, 0))).ok());
    frames(10);  // 0.167 s: only the press's own step
    const double step = c.mode == MotionMode::Move ? 24 : 16;
    EXPECT_EQ(value(), first + step);
    // Frame 11 is at 0.183 s, about 0.003 s into the hold. The ramp has hardly begun, so the value
    // may grow by one pixel at most through rounding.
    frames(1);  // the hold starts stepping at 0.18 s, barely moving
    EXPECT_LE(value(), first + step + 1);
    // Eighteen frames make 0.3 s, which is the 0.18 s wait plus the 0.12 s ramp. Measuring any
    // earlier would mix the ramp into the full speed.
    frames(7);  // the ramp (0.12 s) is over
    const double ramped = value();
    frames(6);
    // Six frames are 0.1 s, so a move covers 64 px and a resize 40 px. The tolerance of 1 absorbs
    // the rounding at both ends.
    EXPECT_NEAR(value() - ramped, c.speed * 6 * kFrame, 1.0) << "full speed";
    hold({});
    // The worker needs one frame to see the release; only after it must the value stand still.
    frames(1);
    const double released = value();
    frames(3);
    EXPECT_EQ(value(), released) << "released keys stop within one frame";
    EXPECT_TRUE(clock().waits_untimed());
    TearDown();
    running_.reset();
    worker_ = {};
  }
}

TEST_F(MotionWorker, ADiagonalHoldMovesEachAxisAtAbout0707OfTheSpeed) {
  start({100, 100, 560, 400});
  hold(control_and(true, true));
  // The press is for the right arrow alone while down is held as well, so the hold takes its
  // direction from the keys that are down and not from the pressed binding.
  ASSERT_TRUE(post_and_settle(press(control_arrow(MotionMode::Move, 1, 0))).ok());
  frames(18);
  const Rect before = overlay_rect();
  frames(6);
  const Rect after = overlay_rect();
  // Full speed covers 64 px in six frames, of which each axis gets about 45.
  const double full = 640 * 6 * kFrame;
  EXPECT_NEAR(after.x - before.x, full * std::sqrt(0.5), 1.0);
  EXPECT_NEAR(after.y - before.y, full * std::sqrt(0.5), 1.0);
}

TEST_F(MotionWorker, ASecondPressContinuesFromTheRunningAnimationsTarget) {
  start({100, 100, 560, 400});
  ASSERT_TRUE(post_and_settle(press(control_arrow(MotionMode::Move, 1, 0))).ok());
  frames(3);
  // After 0.05 s the window is only about 5 px along, at 105. The second press must still aim at
  // 124 + 24 = 148, not at 105 + 24 = 129.
  ASSERT_LT(overlay_rect().x, 124);
  ASSERT_TRUE(post_and_settle(press(control_arrow(MotionMode::Move, 1, 0))).ok());
  frames(12);
  EXPECT_EQ(overlay_rect().x, 148);
}

TEST_F(MotionWorker, ReducedMotionLandsAtOnce) {
  start({100, 100, 560, 400});
  set_overlay_reduced_motion(runtime(), true);
  // Lets the worker take up the changed setting before the press is posted.
  settle();
  ASSERT_TRUE(post_and_settle(press(control_arrow(MotionMode::Move, 0, 1))).ok());
  EXPECT_EQ(overlay_rect().y, 124) << "before any frame";
  frames(1);  // the move's notice
  EXPECT_TRUE(clock().waits_untimed()) << "no frame is animated";
}

TEST_F(MotionWorker, AMoveEndingNearTheCentreSnapsAndFlashesTheGuideAResizeNeverSnaps) {
  // One step ends at 668, exactly 12 px from the centred 680 and so just within reach of the snap.
  start({644, 100, 560, 400});  // centred would be 680
  ASSERT_TRUE(post_and_settle(press(control_arrow(MotionMode::Move, 1, 0))).ok());
  frames(12);
  EXPECT_EQ(overlay_rect().x, 680);
  auto guide = app().get_window("center-guide");
  ASSERT_NE(guide, nullptr);
  const auto shown = guide->snapshot();
  EXPECT_TRUE(shown.visible);
  // The guide is 14 px wide around the middle of the monitor: 960 - 7 = 953. Its height is the
  // full 1080 of the monitor, not the 1040 of the work area.
  EXPECT_EQ(shown.position, (shell::PhysicalPosition{953, 0}));
  EXPECT_EQ(shown.size, (shell::PhysicalSize{14, 1080}));
  EXPECT_EQ(app().focus().owner(), "external:meeting-app") << "the guide never takes the focus";
  // Hidden again 0.8 s after the flash.
  frames(36);
  EXPECT_TRUE(guide->is_visible());
  frames(12);
  EXPECT_FALSE(guide->is_visible());

  ASSERT_TRUE(post_and_settle(OverlayMotionCommand::window_action("move-left", false)).ok());
  frames(12);
  // 680 - 24 = 656 is 24 px from the centre, outside the snap's reach, so the window can leave the
  // centre again.
  ASSERT_EQ(overlay_rect().x, 656);
  ASSERT_TRUE(post_and_settle(press(control_arrow(MotionMode::Resize, 1, 0))).ok());
  frames(12);
  EXPECT_EQ(overlay_rect(), (Rect{656, 100, 576, 400})) << "a resize keeps its left edge";
}

TEST_F(MotionWorker, AnEqualTargetMakesNoNativeCall) {
  start({1360, 100, 560, 400});  // against the right edge
  ASSERT_TRUE(post_and_settle(OverlayMotionCommand::window_action("move-up", false)).ok());
  frames(12);
  // The trace is cleared after the first move has finished, so anything recorded afterwards comes
  // from the press against the edge.
  overlay()->clear_call_trace();
  ASSERT_TRUE(post_and_settle(press(control_arrow(MotionMode::Move, 1, 0))).ok());
  frames(12);
  EXPECT_EQ(overlay_rect().x, 1360);
  EXPECT_TRUE(overlay()->snapshot().call_trace.empty()) << overlay()->snapshot().call_trace.dump();
}

TEST_F(MotionWorker, HidingKeepsThePlaceAndAHeightRequestWhileHiddenComesWithTheRestore) {
  start({300, 200, 560, 400});
  // A prepare-hide overtaken by a newer generation still runs: the worker is
  // held inside an earlier command while the hide is posted and overtaken.
  std::promise<void> release;
  // A shared future can be copied, so the lambda handed to the main thread can carry it.
  auto released = release.get_future().share();
  // This task occupies the main thread until release is set, which keeps the worker from finishing
  // anything it needs that thread for.
  ASSERT_TRUE(app().run_on_main_thread([released] { released.wait(); }).ok());
  auto earlier = post_overlay_motion_command(runtime(), OverlayMotionCommand::window_action("move-up", false), std::nullopt);
  clock().advance(kMotionFramePeriod);
  // An empty motion slot shows that the worker has taken the move. The lock is needed because the
  // worker changes the slot from its own thread.
  ASSERT_TRUE(::briva::testing::wait_until([&] {
    std::lock_guard lock(runtime().mutex);
    return !runtime().slot_motion.has_value();
  }));
  auto hide = post_overlay_motion_command(runtime(), OverlayMotionCommand::prepare_hide(), std::nullopt);
  bump_overlay_generation(runtime(), std::nullopt);
  release.set_value();
  ASSERT_TRUE(hide.ok());
  auto hidden = hide->wait();
  ASSERT_TRUE(hidden.has_value());
  // The hide is answered with success although its generation is old. A restore or reset in that
  // position is cancelled instead.
  EXPECT_TRUE(hidden->ok());
  settle();
  // Hidden: motion does nothing, a height request moves nothing.
  ASSERT_TRUE(post_and_settle(press(control_arrow(MotionMode::Move, 1, 0))).ok());
  frames(12);
  // Quoting the current generation keeps the height request from starting a new one.
  ASSERT_TRUE(post_and_settle(OverlayMotionCommand::set_height(500, false), runtime().generation.load()).ok());
  frames(12);
  EXPECT_EQ(overlay_rect(), (Rect{300, 200, 560, 400}));
  // The window is moved away while hidden; the restore brings it back with the new height.
  on_main([&] { ASSERT_TRUE(overlay()->set_position({-5000, -5000}).ok()); });
  ASSERT_TRUE(post_and_settle(OverlayMotionCommand::restore(48, 48)).ok());
  // The place comes from what was kept at the hide, not from the window's present position, and
  // the height is the 500 requested in between.
  EXPECT_EQ(overlay_rect(), (Rect{300, 200, 560, 500}));
}

TEST_F(MotionWorker, ARestoreFoldsInTheHeightRequestPostedJustBeforeIt) {
  start({300, 200, 560, 400});
  ASSERT_TRUE(post_and_settle(OverlayMotionCommand::window_action("move-up", false)).ok());  // a frame is now running
  auto height = post_overlay_motion_command(runtime(), OverlayMotionCommand::set_height(600, true), runtime().generation.load());
  ASSERT_TRUE(height.ok());
  ASSERT_TRUE(post_and_settle(OverlayMotionCommand::restore(48, 48)).ok());
  EXPECT_EQ(overlay_rect().height, 600);
  // The restore starts a new generation, yet the height request quoting the previous one is
  // neither lost nor left waiting: its height is in the restored rectangle and its receiver has an
  // answer.
  ASSERT_TRUE(height->ready());
  EXPECT_TRUE(height->wait()->ok());
}

TEST_F(MotionWorker, MonitorNextFromTheLastWrapsAndRescales) {
  start({2200, 100, 840, 600}, {kDesk1080, kDeskHiDpi});
  ASSERT_TRUE(post_and_settle(OverlayMotionCommand::window_action("monitor-next", false)).ok());
  // The overlay was on the last of two monitors, so next wraps to the first. The size goes from
  // scale 1.5 to 1, 840 by 600 to 560 by 400, and the overlay is centred.
  EXPECT_EQ(overlay_rect(), (Rect{680, 320, 560, 400}));
  ASSERT_TRUE(post_and_settle(OverlayMotionCommand::window_action("monitor-previous", false)).ok());
  // Previous from the first monitor wraps the other way. The x is that monitor's left edge, 1920,
  // plus the centring offset (2880 - 840) / 2 = 1020.
  EXPECT_EQ(overlay_rect(), (Rect{1920 + 1020, 480, 840, 600}));
  auto unknown = post_and_settle(OverlayMotionCommand::window_action("sideways", false));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "unknown overlay direction");
}

TEST_F(MotionWorker, UnpluggingTheMonitorDuringAnAnimationStopsItAndReclamps) {
  start({2200, 100, 840, 600}, {kDesk1080, kDeskHiDpi});
  ASSERT_TRUE(post_and_settle(press(control_arrow(MotionMode::Move, 0, 1))).ok());
  // Two frames are 0.033 s of the 0.18 s animation, so the monitor disappears while the move is
  // still running.
  frames(2);
  const Rect midway = overlay_rect();
  ASSERT_GT(midway.y, 100);
  app().set_monitors({kDesk1080}, 0);
  frames(1);
  const Rect clamped = overlay_rect();
  // The size stays at 840 by 600: losing a monitor only clamps the overlay, while a monitor
  // command rescales it.
  EXPECT_EQ(clamped, (Rect{1920 - 840, midway.y, 840, 600})) << "kept where it was, pulled inside the remaining monitor";
  frames(12);
  EXPECT_EQ(overlay_rect(), clamped) << "the animation stopped";
}

TEST_F(MotionWorker, AGestureReportsItsGeometryAndAnIdleWorkerMakesNoPass) {
  start({300, 200, 560, 400});
  auto geometry = post_and_settle(OverlayMotionCommand::begin_pointer_gesture());
  ASSERT_TRUE(geometry.ok()) << geometry.error();
  // The expected text is parsed and dumped again so that its line break and indentation do not
  // count; the number formats still do.
  EXPECT_EQ(geometry->dump(), shell::Json::parse(R"({"minX":0.0,"minY":0.0,"maxX":1920.0,"maxY":1040.0,"x":300.0,"y":200.0,
    "width":560.0,"height":400.0,"dpr":1.0,"generation":)" + std::to_string(runtime().generation.load()) + "}").dump());
  ASSERT_TRUE(post_and_settle(OverlayMotionCommand::pointer_geometry({5000, 10, 560, 400}), runtime().generation.load()).ok());
  EXPECT_EQ(overlay_rect(), (Rect{1360, 10, 560, 400})) << "clamped into the work area";

  // Sixty frames are one second, longer than the guide's 0.8 s. A guide still waiting to be hidden
  // would cause another pass and spoil the count.
  frames(60);  // the guide flashed by the move has gone again
  const auto passes = runtime().passes.load();
  clock().advance(std::chrono::hours(1));
  settle();
  EXPECT_EQ(runtime().passes.load(), passes);
  EXPECT_TRUE(clock().waits_untimed());
}

TEST_F(MotionWorker, ADestroyedWindowIsNoLongerValid) {
  start({300, 200, 560, 400});
  // Keeps the window object alive past its close, so the request can still refer to it.
  auto window = overlay();
  on_main([&] { ASSERT_TRUE(window->close().ok()); });
  // The request quotes the current generation, so the refusal must come from the closed window and
  // not from a stale generation.
  GeometryRequest request{app().shared_from_this(), runtime_, window, runtime().generation.load(), {0, 0, 560, 400}, {0, 0, 1920, 1040}, 1.0,
                          true};
  // Starts as an error with its own text, so a call that never ran cannot pass the check below.
  Result<AppliedGeometry> applied = err("not run");
  on_main([&] { applied = apply_overlay_geometry(request); });
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error(), "overlay HWND is no longer valid");
}

}  // namespace
}  // namespace briva::overlay::testing
