// The overlay-motion mailbox and the geometry rules the visibility commands use.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "overlay/motion_keys.hpp"
#include "overlay/overlay_geometry.hpp"
#include "overlay/overlay_motion.hpp"
#include "support/test_shell.hpp"

namespace briva::overlay {
namespace {

// Posts a command the test expects to be accepted and unwraps its receiver; tests that expect a
// refusal call post_overlay_motion_command directly. With expected left empty, the command is
// posted without quoting a generation.
OverlayMotionReceiver post(OverlayMotionRuntime& runtime, OverlayMotionCommand command, std::optional<std::uint64_t> expected = {}) {
  auto receiver = post_overlay_motion_command(runtime, command, expected);
  EXPECT_TRUE(receiver.ok()) << receiver.error();
  return *receiver;
}

// Checks ready() first, because wait() on a command that nobody has answered would block the test.
// Only a successful null answer counts as done; an error answer or a closed channel gives false.
bool answered_done(OverlayMotionReceiver& receiver) {
  if (!receiver.ready()) return false;
  auto answer = receiver.wait();
  return answer && answer->ok() && answer->value().is_null();
}

TEST(OverlayMotionMailbox, GenerationsAndSlots) {
  OverlayMotionRuntime runtime;
  // A quoted generation that is no longer current is answered at once.
  auto stale = post(runtime, OverlayMotionCommand::record_position(), 3);
  EXPECT_TRUE(answered_done(stale));
  // The runtime starts at generation 0, so the quoted 3 does not match: the counter stays where it
  // was and the slot stays empty.
  EXPECT_EQ(runtime.generation.load(), 0u);
  EXPECT_FALSE(runtime.slot_position.has_value());

  // The current one is kept; an unquoted post takes a new generation.
  auto first = post(runtime, OverlayMotionCommand::record_position(), 0);
  EXPECT_EQ(runtime.generation.load(), 0u);
  auto second = post(runtime, OverlayMotionCommand::record_position());
  EXPECT_EQ(runtime.generation.load(), 1u);
  // Both position commands compete for the same slot, which holds one. The displaced one gets a
  // successful null answer, so a caller waiting on it is released.
  EXPECT_TRUE(answered_done(first)) << "replaced in its slot";
  EXPECT_FALSE(second.ready());

  // A held key repeats under its generation; another command starts a new one.
  post(runtime, {OverlayMotionKind::KeyboardMotion});
  post(runtime, {OverlayMotionKind::KeyboardMotion});
  // The first key post takes the generation from 1 to 2 and the repeat leaves it there; the window
  // action below then makes it 3.
  EXPECT_EQ(runtime.generation.load(), 2u);
  post(runtime, {OverlayMotionKind::WindowAction});
  EXPECT_EQ(runtime.generation.load(), 3u);

  // The new-meeting reset empties every slot, answering each.
  auto reset = post(runtime, OverlayMotionCommand::new_meeting_reset());
  EXPECT_TRUE(answered_done(second));
  EXPECT_FALSE(runtime.slot_motion || runtime.slot_geometry || runtime.slot_height || runtime.slot_position);
  // The reset itself goes into the visibility queue, not into a slot. No worker runs in this test,
  // so it stays there unanswered.
  EXPECT_EQ(runtime.visibility_queue.size(), 1u);
  EXPECT_FALSE(reset.ready());
}

// Nothing drains this runtime, so the posts pile up. The visibility queue has a fixed bound and
// refuses what exceeds it, while a slot command replaces the one before it and needs no extra
// room.
TEST(OverlayMotionMailbox, VisibilityQueueHoldsEightAndAStoppedWorkerTakesNothing) {
  OverlayMotionRuntime runtime;
  // The receivers are dropped straight away, yet the commands still occupy the queue, which is why
  // the ninth post finds it full.
  for (int i = 0; i < 8; ++i) post(runtime, OverlayMotionCommand::restore(48, 48));
  auto ninth = post_overlay_motion_command(runtime, OverlayMotionCommand::prepare_hide(), std::nullopt);
  ASSERT_FALSE(ninth.ok());
  EXPECT_EQ(ninth.error(), "overlay visibility queue is full");
  EXPECT_TRUE(post_overlay_motion_command(runtime, OverlayMotionCommand::record_position(), std::nullopt).ok())
      << "slot commands never fail for a full queue";

  // After the stop even a slot command is refused, and with a different text from the full queue,
  // so callers can tell the two apart.
  stop_overlay_motion_worker(runtime);
  auto refused = post_overlay_motion_command(runtime, OverlayMotionCommand::record_position(), std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "overlay motion worker stopped");
}

TEST(OverlayMotionWorker, StaleRestoreAndResetAreCancelledAndAClosedWorkerDropsTheRest) {
  ::briva::testing::TempDir dir;
  auto test = ::briva::testing::make_test_app(dir.path(), {});
  ::briva::testing::RunningApp running(test.app);
  // Shared ownership lets the worker thread below hold its own reference to the runtime.
  auto runtime = std::make_shared<OverlayMotionRuntime>();
  auto restore = post(*runtime, OverlayMotionCommand::restore(48, 48));
  auto reset = post(*runtime, OverlayMotionCommand::new_meeting_reset());
  // The restore took generation 1 and the reset 2. This bump makes it 3, so both are already out
  // of date when the worker starts.
  bump_overlay_generation(*runtime, std::nullopt);
  bump_overlay_generation(*runtime, 0) /* not current: no effect */;
  EXPECT_EQ(runtime->generation.load(), 3u);

  std::thread worker([app = test.app, runtime] { overlay_motion_worker(app, runtime); });
  for (auto* receiver : {&restore, &reset}) {
    // Three outcomes have to be told apart: a closed channel gives no value, a cancelled command
    // gives an error, and a completed one gives a success.
    auto answer = receiver->wait();
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error(), "overlay visibility operation cancelled");
  }
  // The stop has to come before the join, because the join waits for overlay_motion_worker to
  // return.
  stop_overlay_motion_worker(*runtime);
  worker.join();
  // Without the worker a visibility command posted earlier is never answered: its channel closes.
  OverlayMotionRuntime orphan;
  {
    auto receiver = post(orphan, OverlayMotionCommand::prepare_hide());
    // Clearing the queue destroys the only sending end, so wait() returns empty where it would
    // otherwise block.
    orphan.visibility_queue.clear();
    EXPECT_FALSE(receiver.wait().has_value());
  }
}

TEST(OverlayGeometry, ClampPickAndPlacements) {
  const Rect work{0, 0, 1920, 1040};
  // The right and bottom edges limit the position: 1920 - 560 = 1360 and 1040 - 400 = 640. The
  // size already fits and is kept.
  EXPECT_EQ(clamp_overlay_rect(work, 1.0, {1800, 900, 560, 400}), (Rect{1360, 640, 560, 400}));
  EXPECT_EQ(clamp_overlay_rect(work, 1.0, {10, 10, 100, 100}), (Rect{10, 10, 320, 400})) << "minimum size";
  EXPECT_EQ(clamp_overlay_rect({0, 0, 300, 1040}, 1.0, {50, 0, 560, 400}), (Rect{0, 0, 300, 400}))
      << "a work area narrower than the minimum gives its own width at its left edge";
  // Rounding comes before the clamp: 10.5 becomes 11, -0.5 becomes -1 and is then pulled to 0,
  // 560.4 becomes 560 and 399.5 becomes 400.
  EXPECT_EQ(round_and_clamp(work, 1.0, {10.5, -0.5, 560.4, 399.5}), (Rect{11, 0, 560, 400}));
  // Half of the free space goes on each side: (1920 - 560) / 2 = 680 and (1040 - 400) / 2 = 320.
  EXPECT_EQ(centered_overlay_rect(work, 1.0, 560, 400), (Rect{680, 320, 560, 400}));

  MonitorInfo primary{"A", {0, 0, 1920, 1040}, 1.0, {0, 0, 1920, 1080}, true};
  MonitorInfo right{"B", {1920, 0, 1920, 1040}, 1.0, {1920, 0, 1920, 1080}, false};
  MonitorInfo hidpi{"C", {0, 0, 2880, 1728}, 1.5, {0, 0, 2880, 1800}, true};
  EXPECT_EQ(new_meeting_rect(primary), (Rect{680, 16, 560, 400}));
  // Size and top gap both follow the scale factor: 560 * 1.5 = 840, 400 * 1.5 = 600 and 16 * 1.5 =
  // 24. The left edge is (2880 - 840) / 2 = 1020.
  EXPECT_EQ(new_meeting_rect(hidpi), (Rect{1020, 24, 840, 600}));

  const std::vector<MonitorInfo> monitors{primary, right};
  // The rectangle spans 1700 to 2260, so 220 px lie on the first monitor and 340 px on the second.
  // Starting at 1640 instead, as in the next case, gives 280 px on each.
  EXPECT_EQ(pick_monitor_for_rect(monitors, {1700, 0, 560, 400}), 1u) << "most overlap";
  EXPECT_EQ(pick_monitor_for_rect(monitors, {1640, 0, 560, 400}), 0u) << "a tie keeps the earlier one";
  // The primary is listed second here, which shows that the fallback goes by the is_primary flag
  // and not by position in the list.
  EXPECT_EQ(pick_monitor_for_rect({right, primary}, {-5000, 0, 560, 400}), 1u) << "no overlap: the primary";
  EXPECT_EQ(pick_monitor_for_rect({right, {"D", {3840, 0, 1920, 1040}, 1.0, {3840, 0, 1920, 1080}, false}}, {-5000, 0, 560, 400}), 0u)
      << "no overlap and no primary: the first";

  // Off-screen and oversized rectangles are pulled in.
  struct Clamp {
    Rect in;
    Rect out;
  };
  // The cases are a rectangle past the top left, one past the bottom right, one larger than the
  // work area both ways, which becomes the work area itself, and one that is only too tall, which
  // keeps its x of 50.
  for (const auto& c : {Clamp{{-300, -50, 560, 400}, {0, 0, 560, 400}}, Clamp{{1700, 900, 560, 400}, {1360, 640, 560, 400}},
                        Clamp{{-10, 5, 4000, 3000}, {0, 0, 1920, 1040}}, Clamp{{50, 50, 560, 2000}, {50, 0, 560, 1040}}}) {
    EXPECT_EQ(clamp_overlay_rect(work, 1.0, c.in), c.out);
  }
  // Rounding is half away from zero.
  EXPECT_EQ(round_and_clamp({-100, -100, 1920, 1040}, 1.0, {2.5, -2.5, 560, 400}), (Rect{3, -3, 560, 400}));
  EXPECT_EQ(round_half_away(-2.5), -3);
  // Saturation, NaN as 0.
  for (auto [in, out] : std::vector<std::pair<double, std::int32_t>>{{12.9, 12},
                                                                     {-12.9, -12},
                                                                     {3e10, 2147483647},
                                                                     {-3e10, -2147483647 - 1},
                                                                     {std::nan(""), 0}})
    EXPECT_EQ(saturate_to_i32(in), out) << in;
  // The centre snap works on the whole monitor and only within 12 px times the scale factor.
  EXPECT_EQ(snap_to_monitor_centre(primary, 668, 560), 680);
  EXPECT_EQ(snap_to_monitor_centre(primary, 667, 560), 667);
  // At scale 1.5 the reach is 12 * 1.5 = 18 px, so 18 px from 1020 snaps and 19 px stays at 1039.
  EXPECT_EQ(snap_to_monitor_centre(hidpi, 1020 + 18, 840), 1020);
  EXPECT_EQ(snap_to_monitor_centre(hidpi, 1020 + 19, 840), 1039);
}

// Runs an app with a single 560 by 400 window labelled "main" at (2000, 100). Each test sets its
// own monitors and then takes snapshots of them through the app.
class MonitorSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::Context context;
    shell::WindowConfig overlay;
    overlay.label = "main";
    overlay.url = "index.html";
    overlay.width = 560;
    overlay.height = 400;
    overlay.x = 2000;
    overlay.y = 100;
    context.windows.push_back(overlay);
    test_ = ::briva::testing::make_test_app(dir_.path(), {}, context);
    running_ = std::make_unique<::briva::testing::RunningApp>(test_.app);
  }
  Result<MonitorSnapshot> snapshot() { return snapshot_overlay_monitors(*test_.app); }

  ::briva::testing::TempDir dir_;
  ::briva::testing::TestApp test_;
  // Declared last so that it is destroyed first, while the app and the directory it was started
  // with still exist.
  std::unique_ptr<::briva::testing::RunningApp> running_;
};

TEST_F(MonitorSnapshotTest, SortsKeepsUsableMonitorsAndPicksTheOverlays) {
  // The trailing 3 is the index of the primary, here "B". "A" has the same position, so it is
  // reported as primary too.
  test_.app->set_monitors({{"", {1920, 0, 1920, 1080}, {1920, 0, 1920, 1040}, 1.0},
                           {"TINY", {0, 2000, 800, 600}, {0, 2000, 800, 600}, 0.05},
                           {"FLAT", {0, 3000, 800, 600}, {0, 3000, 800, 0}, 1.0},
                           {"B", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                           {"A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}},
                          3);
  auto taken = snapshot();
  ASSERT_TRUE(taken.ok()) << taken.error();
  std::vector<std::string> names;
  for (const auto& monitor : taken->monitors) names.push_back(monitor.name);
  // The unnamed monitor takes its position as its name. "A" comes before "B" although it was
  // listed after it, so the order does not depend on how the system lists them.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "1920,0"})) << "scale 0.05 and a zero-height work area are left out";
  EXPECT_TRUE(taken->monitors[0].is_primary) << "same position as the primary";
  // The index refers to the sorted and filtered list: the window starts at x 2000, which is on the
  // monitor at 1920, now third.
  EXPECT_EQ(taken->current, 2u);
  EXPECT_EQ(taken->window_rect, (Rect{2000, 100, 560, 400}));

  // The only monitor is dropped for its scale, so the snapshot fails instead of returning an empty
  // list.
  test_.app->set_monitors({{"TINY", {0, 0, 800, 600}, {0, 0, 800, 600}, 0.05}}, 0);
  ASSERT_FALSE(snapshot().ok());
  EXPECT_EQ(snapshot().error(), "no usable monitor work area");
  test_.app->monitors().fail_enumeration("display server gone");
  EXPECT_EQ(snapshot().error(), "enumerate monitors: display server gone");
}

TEST(OverlayGeometryReply, KeepsItsKeyOrder) {
  // The work area goes in as origin and size but comes out as edges: 10 + 1900 = 1910 and 20 +
  // 1000 = 1020. Comparing the dumped text, not the parsed values, is what pins the key order.
  const auto json = overlay_geometry_json({{10, 20, 1900, 1000}, {30.5, 40, 560, 400}, 1.25, 7});
  EXPECT_EQ(json.dump(),
            R"({"minX":10.0,"minY":20.0,"maxX":1910.0,"maxY":1020.0,"x":30.5,"y":40.0,"width":560.0,"height":400.0,"dpr":1.25,"generation":7})");
}

TEST(KeyboardMotion, DeltasStepsRampAndPolls) {
  const Rect at{100, 100, 560, 400};
  // A diagonal keeps the speed of one arrow: each axis at about 0.707.
  const Rect diagonal = keyboard_motion_delta({1, 1, 0, 0}, at, 1.0, false, 1);
  EXPECT_NEAR(diagonal.x - 100, 24 * std::sqrt(0.5), 1e-9);
  EXPECT_NEAR(diagonal.y - 100, 24 * std::sqrt(0.5), 1e-9);
  // One step is 24 px, so the fast one ends at 100 + 3 * 24 = 172.
  EXPECT_EQ(keyboard_motion_delta({3, 0, 0, 0}, at, 1.0, false, 1).x, 172) << "a fast binding triples";
  // The half second passed in is cut to 0.032 s, giving 400 * 2 * 0.032 = 25.6 px of extra width
  // at scale 2.
  EXPECT_EQ(keyboard_motion_delta({0, 0, 1, 0}, at, 2.0, true, 0.5).width, 560 + 400 * 2 * 0.032) << "no frame moves more than 0.032 s";
  // A resize step is 16 px: times the scale 1.5 and tripled for the accelerated form, that is 72.
  EXPECT_EQ(direction_step_rect({MotionMode::Resize, -1, 0}, at, 1.5, true).width, 560 - 72);
  // The step starts from the base at x 10, not from the current 100: 10 - 24 = -14, which the
  // clamp raises to 0.
  EXPECT_EQ(keyboard_step_rect({MotionMode::Move, -1, 0}, at, Rect{10, 100, 560, 400}, {0, 0, 1920, 1040}, 1.0, false).x, 0)
      << "from the base, clamped";

  // R(u): u^2 / 0.24 up to 0.12 s, then u - 0.06.
  EXPECT_DOUBLE_EQ(motion_ramp(0.06), 0.015);
  // Both formulas give 0.06 at 0.12 s, and both have slope 1 there, so neither the distance nor
  // the speed jumps when the ramp ends.
  EXPECT_DOUBLE_EQ(motion_ramp(0.12), 0.06);
  EXPECT_DOUBLE_EQ(motion_ramp(0.5), 0.44);
  EXPECT_EQ(hold_motion_time(0.17, 0.18), 0) << "nothing before 0.18 s";
  EXPECT_NEAR(hold_motion_time(1.0, 0.9), 0.032, 1e-12) << "a stalled frame moves at most 0.032 s";
  EXPECT_NEAR(hold_motion_time(1.0, 0.99), 0.01, 1e-12);

  // Only an exact modifier match drives a binding; a diagonal adds up.
  const std::vector<OverlayMotionBinding> bindings{{MotionMode::Move, 1, 0, false, kMotionCtrl, kArrowRight},
                                                   {MotionMode::Move, 0, 1, false, kMotionCtrl, kArrowDown},
                                                   {MotionMode::Move, 1, 0, true, kMotionCtrl | kMotionShift, kArrowRight},
                                                   {MotionMode::Resize, 1, 0, false, kMotionAlt, kArrowRight}};
  platform::HeldKeys held;
  held.control = held.right = held.down = true;
  EXPECT_EQ(match_motion_keys(held, bindings), (KeyPoll{{1, 1, 0, 0}, kMotionCtrl, kArrowRight | kArrowDown, true}));
  held.shift = true;
  held.down = false;
  // With Shift added, the two bindings that ask for Control alone no longer match, so the delta is
  // 3 from the fast binding and not 1 + 3.
  EXPECT_EQ(match_motion_keys(held, bindings), (KeyPoll{{3, 0, 0, 0}, kMotionCtrl | kMotionShift, kArrowRight, true}));
  EXPECT_EQ(match_motion_keys({}, bindings), KeyPoll{});
  EXPECT_EQ(poll_motion_keys(nullptr, bindings), KeyPoll{}) << "no key state: nothing held";

  EXPECT_EQ(parse_overlay_direction("resize-left"), (OverlayDirection{MotionMode::Resize, -1, 0}));
  // Direction texts are case sensitive, and an unknown one gives no value, not a default
  // direction.
  EXPECT_EQ(parse_overlay_direction("move-Up"), std::nullopt);
}

TEST(OverlayMotionMailbox, GrowOnlyHeightsOfOneGenerationMergeAndAPlainOneReplaces) {
  OverlayMotionRuntime runtime;
  auto first = post(runtime, OverlayMotionCommand::set_height(500, true), 0);
  auto second = post(runtime, OverlayMotionCommand::set_height(450, true), 0);
  EXPECT_TRUE(answered_done(first));
  ASSERT_TRUE(runtime.slot_height);
  // Merging keeps the larger of 500 and 450, so the first request's height survives even though
  // its receiver has already been answered.
  EXPECT_EQ(runtime.slot_height->command.height, 500);
  EXPECT_TRUE(runtime.slot_height->command.grow_only);
  // Without the grow-only flag the request replaces what is stored, even with a smaller height:
  // 500 becomes 300.
  post(runtime, OverlayMotionCommand::set_height(300, false), 0);
  EXPECT_TRUE(answered_done(second));
  EXPECT_EQ(runtime.slot_height->command.height, 300);
  EXPECT_FALSE(runtime.slot_height->command.grow_only);
  post(runtime, OverlayMotionCommand::set_height(200, true), 0);
  EXPECT_EQ(runtime.slot_height->command.height, 300) << "the larger height, the stored flag";
  EXPECT_FALSE(runtime.slot_height->command.grow_only);
  post(runtime, OverlayMotionCommand::record_position());  // a new generation
  // The position post moved the generation to 1, while the stored height belongs to generation 0.
  // A merge would have kept 300; the replacement stores 100.
  post(runtime, OverlayMotionCommand::set_height(100, true), 1);
  EXPECT_EQ(runtime.slot_height->command.height, 100) << "another generation replaces";
}

}  // namespace
}  // namespace briva::overlay
