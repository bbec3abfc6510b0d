// The overlay page's window commands against the running motion worker:
// their checks and texts, stale generations, the cancel, the hidden
// overlay, and the shortcut worker's blocking form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "overlay/motion_desk.hpp"
#include "overlay/overlay_motion_request.hpp"
#include "overlay/overlay_window_commands.hpp"
#include "records/shortcut_runtime.hpp"

namespace briva::overlay::testing {
namespace {

// Every ordered comparison with NaN is false, so a check that only asks whether a value is too
// small or too large would let it through. Infinity tests the upper limit.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class OverlayWindowCommands : public MotionDesk {
 protected:
  // "main" is the overlay's own label; other labels are passed to provoke the refusal.
  records::CommandContext ctx(std::string label = "main") { return {test_.app, std::move(label), "test"}; }
  // Maps a success to a marker text, so an unexpected success shows up as a readable mismatch and
  // error() is read only from a failed result.
  std::string failure(const records::JsonResult& result) { return result.ok() ? "<ok>" : result.error(); }
};

TEST(OverlayWindowActions, OnlyTheElevenActionTextsExactly) {
  for (std::string_view action : {"move-up", "move-down", "move-left", "move-right", "resize-up", "resize-down", "resize-left",
                                  "resize-right", "reset", "monitor-previous", "monitor-next"})
    EXPECT_TRUE(valid_overlay_window_action(action)) << action;
  // Near misses in case, length, prefix and trailing space, plus the empty text: the whole text
  // has to match, not just its beginning.
  for (std::string_view action : {"move-Up", "Move-up", "MOVE-UP", "monitor-", "monitor-prev", "monitor-nextt", "monitor-Next",
                                  "monitor-first", "reset ", "Reset", "move-", "resize-upward", ""})
    EXPECT_FALSE(valid_overlay_window_action(action)) << action;
}

TEST_F(OverlayWindowCommands, WindowActionsAreCheckedThenRun) {
  start({100, 100, 560, 400});
  auto refused = run_task(overlay_window_command(ctx(), "move-Up", false));
  EXPECT_EQ(failure(refused), "unknown overlay window action");
  EXPECT_EQ(failure(run_task(overlay_window_command(ctx(), "monitor-last", false))), "unknown overlay window action");

  ASSERT_TRUE(run_task(overlay_window_command(ctx(), "move-right", true)).ok());
  frames(12);
  EXPECT_EQ(overlay_rect().x, 172) << "accelerated: three steps of 24 px";

  // The shortcut worker's form, from a thread outside the runtime.
  Status reset = err("not run");
  // The blocking form gets its own thread because this one has to keep stepping the clock while
  // the command runs.
  std::thread worker([&] { reset = run_overlay_window_command_blocking(test_.app, "main", "reset", false); });
  while (!::briva::testing::wait_until([&] { return !worker.joinable() || reset.ok(); }, std::chrono::milliseconds(5))) frames(1);
  worker.join();
  ASSERT_TRUE(reset.ok()) << reset.error();
  frames(20);
  EXPECT_EQ(overlay_rect(), (Rect{680, 320, 560, 400})) << "default size, centred in the work area";
  // This call runs on the test thread with no frames being stepped, so the label check must return
  // without waiting for the worker.
  EXPECT_EQ(run_overlay_window_command_blocking(test_.app, "home", "reset", false).error(), "overlay window only");
}

TEST_F(OverlayWindowCommands, HeightsOutsideOneToAHundredThousandAreRefused) {
  start({100, 100, 560, 400});
  // Covers values just outside each end as well as zero, a negative, NaN and infinity, all refused
  // with the same text.
  for (double height : {0.5, 100'001.0, 0.0, -5.0, kNaN, kInf})
    EXPECT_EQ(failure(run_task(set_overlay_height(ctx(), height, false))), "invalid overlay logical height") << height;
  // Both limits are themselves allowed.
  for (double height : {1.0, 100'000.0}) EXPECT_TRUE(run_task(set_overlay_height(ctx(), height, false)).ok()) << height;
  frames(30);
  EXPECT_EQ(overlay_rect().height, 1040) << "the last request, clamped to the work area";
}

TEST_F(OverlayWindowCommands, GeometryIsCheckedAndAStaleGenerationMovesNothing) {
  start({100, 100, 560, 400});
  auto gesture = run_task(begin_overlay_pointer_gesture(ctx()));
  ASSERT_TRUE(gesture.ok()) << gesture.error();
  // The page receives the generation in the reply and quotes it with its later geometry, which
  // ties those requests to this gesture.
  const auto generation = gesture->at("generation").get<std::uint64_t>();
  EXPECT_EQ(*gesture, (shell::Json{{"minX", 0}, {"minY", 0}, {"maxX", 1920}, {"maxY", 1040}, {"x", 100}, {"y", 100}, {"width", 560},
                                  {"height", 400}, {"dpr", 1.0}, {"generation", generation}}));

  // All of these quote the current generation, so the refusal comes from the values: a side below
  // 1, a NaN, an infinite side and a coordinate beyond 10,000,000.
  for (Rect rect : {Rect{100, 100, 0.9, 400}, Rect{kNaN, 100, 560, 400}, Rect{100, 100, 560, kInf}, Rect{10'000'001, 0, 560, 400},
                    Rect{0, 0, 560, 0.5}})
    EXPECT_EQ(failure(run_task(set_overlay_geometry(ctx(), rect, generation))), "invalid overlay physical geometry");

  // The quoted generation is one behind. The caller gets a success, and the unchanged rectangle
  // below shows that the request was dropped.
  ASSERT_TRUE(run_task(set_overlay_geometry(ctx(), {300, 200, 600, 500}, generation - 1)).ok()) << "a stale generation is no error";
  frames(2);
  EXPECT_EQ(overlay_rect(), (Rect{100, 100, 560, 400}));

  // The same rectangle with the current generation is applied, so the generation alone made the
  // difference.
  ASSERT_TRUE(run_task(set_overlay_geometry(ctx(), {300, 200, 600, 500}, generation)).ok());
  frames(2);
  EXPECT_EQ(overlay_rect(), (Rect{300, 200, 600, 500}));
}

TEST_F(OverlayWindowCommands, CancelWithoutAGenerationStopsARunningAnimation) {
  start({100, 100, 560, 400});
  ASSERT_TRUE(run_task(overlay_window_command(ctx(), "reset", false)).ok());
  frames(3);
  const Rect stopped = overlay_rect();
  // The overlay must have left its start without reaching the centred x of 680; otherwise the
  // cancel would have no running animation to stop.
  ASSERT_NE(stopped.x, 100);
  ASSERT_NE(stopped.x, 680);
  const auto generation = runtime().generation.load();
  ASSERT_TRUE(run_task(cancel_overlay_motion(ctx(), std::nullopt)).ok());
  // A cancel without a generation advances the counter by one, which makes the running animation
  // out of date. The window stays where it was and does not jump back or to the target.
  EXPECT_EQ(runtime().generation.load(), generation + 1);
  frames(20);
  EXPECT_EQ(overlay_rect(), stopped);

  // With an old generation nothing changes.
  ASSERT_TRUE(run_task(cancel_overlay_motion(ctx(), generation)).ok());
  // The quoted generation is now one behind, so this cancel succeeds without advancing the counter
  // again.
  EXPECT_EQ(runtime().generation.load(), generation + 1);
}

TEST_F(OverlayWindowCommands, AGestureOnAHiddenOrInactiveOverlayIsCancelled) {
  start({100, 100, 560, 400});
  ASSERT_TRUE(post_and_settle(OverlayMotionCommand::prepare_hide()).ok());
  // The overlay is hidden but still marked active here; the second half of the test clears that
  // flag to reach the earlier check, which answers with the same text.
  EXPECT_EQ(failure(run_task(start_overlay_drag(ctx()))), "overlay pointer gesture cancelled");
  EXPECT_EQ(failure(run_task(begin_overlay_pointer_gesture(ctx()))), "overlay pointer gesture cancelled");

  app().try_state<records::ShortcutRuntime>()->overlay_active = false;
  const auto generation = runtime().generation.load();
  EXPECT_EQ(failure(run_task(start_overlay_drag(ctx()))), "overlay pointer gesture cancelled");
  // An unquoted post would have advanced the generation, so the unchanged counter shows that the
  // mailbox was not touched.
  EXPECT_EQ(runtime().generation.load(), generation) << "nothing is posted while the overlay is inactive";
  EXPECT_EQ(app().native_drag().snapshot().at("registered").size(), 0u) << "no drag was started";
}

TEST_F(OverlayWindowCommands, EveryCommandBelongsToTheOverlayAlone) {
  start({100, 100, 560, 400});
  const auto generation = runtime().generation.load();
  // The empty label is refused like that of any other window.
  for (const std::string label : {"home", "meeting-prompt", ""}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(failure(run_task(begin_overlay_pointer_gesture(ctx(label)))), "overlay window only");
    // The NaN here, the NaN height and the unknown action below would each fail their own check,
    // so getting this text shows that the label is checked first.
    EXPECT_EQ(failure(run_task(set_overlay_geometry(ctx(label), {0, 0, kNaN, 1}, 0))), "overlay window only");
    EXPECT_EQ(failure(run_task(cancel_overlay_motion(ctx(label), std::nullopt))), "overlay window only");
    EXPECT_EQ(failure(run_task(start_overlay_drag(ctx(label)))), "overlay window only");
    EXPECT_EQ(failure(run_task(set_overlay_height(ctx(label), kNaN, false))), "overlay window only");
    EXPECT_EQ(failure(run_task(overlay_window_command(ctx(label), "nonsense", false))), "overlay window only");
  }
  // None of the refused commands advanced the generation, not even the cancel, which would have
  // done so for the overlay.
  EXPECT_EQ(runtime().generation.load(), generation);
}

TEST(OverlayWindowCommandsWithoutWorker, TheTextsSaySo) {
  ::briva::testing::TempDir dir;
  auto test = ::briva::testing::make_test_app(dir.path(), {});
  ::briva::testing::RunningApp running(test.app);
  // This test has no motion desk, so the helper spawns each task on the app, waits for its result
  // and turns it into a text.
  auto run = [&](shell::Task<records::JsonResult> task) {
    auto result = std::move(*spawn_future(*test.app, std::move(task)).get());
    return result.ok() ? std::string("<ok>") : result.error();
  };
  const records::CommandContext ctx{test.app, "main", "test"};
  // The app does not manage an OverlayMotionRuntime yet, so each command fails at the lookup,
  // before it could post.
  EXPECT_EQ(run(cancel_overlay_motion(ctx, std::nullopt)), "overlay motion is not initialized");
  EXPECT_EQ(run(set_overlay_height(ctx, 400, false)), "overlay motion is not initialized");
  EXPECT_EQ(run(set_overlay_geometry(ctx, {0, 0, 560, 400}, 0)), "overlay motion is not initialized");

  // A stopped worker refuses the post.
  auto runtime = std::make_shared<OverlayMotionRuntime>();
  // From here on the lookup succeeds. Stopping the runtime then moves the failure to the post
  // itself, and the text changes with it.
  test.app->manage(runtime);
  stop_overlay_motion_worker(*runtime);
  EXPECT_EQ(run(set_overlay_geometry(ctx, {0, 0, 560, 400}, 0)), "overlay motion worker stopped");
}

}  // namespace
}  // namespace briva::overlay::testing
