// The overlay-motion mailbox and the geometry rules the visibility commands use.
#include <gtest/gtest.h>

#include <thread>

#include "overlay/overlay_geometry.hpp"
#include "overlay/overlay_motion.hpp"
#include "support/test_shell.hpp"

namespace briva::overlay {
namespace {

// Posts a command that must be accepted and returns the receiver for its answer. Tests that expect
// a refusal call post_overlay_motion_command directly.
OverlayMotionReceiver post(OverlayMotionRuntime& runtime, OverlayMotionCommand command, std::optional<std::uint64_t> expected = {}) {
  auto receiver = post_overlay_motion_command(runtime, command, expected);
  EXPECT_TRUE(receiver.ok()) << receiver.error();
  return *receiver;
}

// Checks ready() first, so a command that is still pending gives false instead of blocking in
// wait(). A null success is the answer for a command that was dropped or replaced as well.
bool answered_done(OverlayMotionReceiver& receiver) {
  if (!receiver.ready()) return false;
  auto answer = receiver.wait();
  return answer && answer->ok() && answer->value().is_null();
}

TEST(OverlayMotionMailbox, GenerationsAndSlots) {
  OverlayMotionRuntime runtime;
  // A quoted generation that is no longer current is answered at once.
  auto stale = post(runtime, OverlayMotionCommand::record_position(), 3);
  // A superseded command counts as done, not as failed, and it leaves both the generation and the
  // slot as they were.
  EXPECT_TRUE(answered_done(stale));
  EXPECT_EQ(runtime.generation.load(), 0u);
  EXPECT_FALSE(runtime.slot_position.has_value());

  // The current one is kept; an unquoted post takes a new generation.
  auto first = post(runtime, OverlayMotionCommand::record_position(), 0);
  EXPECT_EQ(runtime.generation.load(), 0u);
  // Quoting no generation raises it from 0 to 1. The new command takes the slot of the same kind,
  // and the one it displaces is answered so that its caller does not wait for ever.
  auto second = post(runtime, OverlayMotionCommand::record_position());
  EXPECT_EQ(runtime.generation.load(), 1u);
  EXPECT_TRUE(answered_done(first)) << "replaced in its slot";
  EXPECT_FALSE(second.ready());

  // A held key repeats under its generation; another command starts a new one.
  post(runtime, {OverlayMotionKind::KeyboardMotion});
  // The first key command raised the generation from 1 to 2 and this repeat keeps 2. The window
  // action after it raises it to 3.
  post(runtime, {OverlayMotionKind::KeyboardMotion});
  EXPECT_EQ(runtime.generation.load(), 2u);
  post(runtime, {OverlayMotionKind::WindowAction});
  EXPECT_EQ(runtime.generation.load(), 3u);

  // The new-meeting reset empties every slot, answering each.
  auto reset = post(runtime, OverlayMotionCommand::new_meeting_reset());
  EXPECT_TRUE(answered_done(second));
  EXPECT_FALSE(runtime.slot_motion || runtime.slot_geometry || runtime.slot_height || runtime.slot_position);
  // The one queued entry is the reset itself. It stays unanswered because no worker is running in
  // this test.
  EXPECT_EQ(runtime.visibility_queue.size(), 1u);
  EXPECT_FALSE(reset.ready());
}

TEST(OverlayMotionMailbox, VisibilityQueueHoldsEightAndAStoppedWorkerTakesNothing) {
  OverlayMotionRuntime runtime;
  for (int i = 0; i < 8; ++i) post(runtime, OverlayMotionCommand::restore(48, 48));
  auto ninth = post_overlay_motion_command(runtime, OverlayMotionCommand::prepare_hide(), std::nullopt);
  ASSERT_FALSE(ninth.ok());
  EXPECT_EQ(ninth.error(), "overlay visibility queue is full");
  // A slot holds one command and a newer one replaces it, so slots cannot fill up the way the
  // visibility queue does.
  EXPECT_TRUE(post_overlay_motion_command(runtime, OverlayMotionCommand::record_position(), std::nullopt).ok())
      << "slot commands never fail for a full queue";

  stop_overlay_motion_worker(runtime);
  auto refused = post_overlay_motion_command(runtime, OverlayMotionCommand::record_position(), std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "overlay motion worker stopped");
}

// Both commands are posted and made stale before the worker starts, so the outcome does not depend
// on timing: restore takes generation 1, the reset 2, and the bump moves on to 3.
TEST(OverlayMotionWorker, StaleRestoreAndResetAreCancelledAndAClosedWorkerDropsTheRest) {
  ::briva::testing::TempDir dir;
  auto test = ::briva::testing::make_test_app(dir.path(), {});
  auto runtime = std::make_shared<OverlayMotionRuntime>();
  auto restore = post(*runtime, OverlayMotionCommand::restore(48, 48));
  auto reset = post(*runtime, OverlayMotionCommand::new_meeting_reset());
  bump_overlay_generation(*runtime, std::nullopt);
  bump_overlay_generation(*runtime, 0) /* not current: no effect */;
  EXPECT_EQ(runtime->generation.load(), 3u);

  std::thread worker([app = test.app, runtime] { overlay_motion_worker(app, runtime); });
  for (auto* receiver : {&restore, &reset}) {
    auto answer = receiver->wait();
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->ok());
    // Stale visibility commands are answered with an error, unlike stale slot commands, which are
    // answered as done.
    EXPECT_EQ(answer->error(), "overlay visibility operation cancelled");
  }
  // The stop must come before the join, or the worker would keep waiting for commands, and after
  // both answers, because a stopped worker drops what is left.
  stop_overlay_motion_worker(*runtime);
  worker.join();
  // Without the worker a visibility command posted earlier is never answered: its channel closes.
  OverlayMotionRuntime orphan;
  {
    auto receiver = post(orphan, OverlayMotionCommand::prepare_hide());
    // Clearing the queue destroys the sending end, so wait() returns empty instead of blocking.
    orphan.visibility_queue.clear();
    EXPECT_FALSE(receiver.wait().has_value());
  }
}

TEST(OverlayGeometry, ClampPickAndPlacements) {
  const Rect work{0, 0, 1920, 1040};
  // The right edge would be 1800 + 560 = 2360, so x becomes 1920 - 560 = 1360. In the same way y
  // becomes 1040 - 400 = 640.
  EXPECT_EQ(clamp_overlay_rect(work, 1.0, {1800, 900, 560, 400}), (Rect{1360, 640, 560, 400}));
  EXPECT_EQ(clamp_overlay_rect(work, 1.0, {10, 10, 100, 100}), (Rect{10, 10, 320, 400})) << "minimum size";
  EXPECT_EQ(clamp_overlay_rect({0, 0, 300, 1040}, 1.0, {50, 0, 560, 400}), (Rect{0, 0, 300, 400}))
      << "a work area narrower than the minimum gives its own width at its left edge";
  // Rounding comes before clamping: 10.5 becomes 11 and 399.5 becomes 400, while the slightly
  // negative top ends at the work area's edge, 0.
  EXPECT_EQ(round_and_clamp(work, 1.0, {10.5, -0.5, 560.4, 399.5}), (Rect{11, 0, 560, 400}));
  EXPECT_EQ(centered_overlay_rect(work, 1.0, 560, 400), (Rect{680, 320, 560, 400}));

  MonitorInfo primary{"A", {0, 0, 1920, 1040}, 1.0, {0, 0, 1920, 1080}, true};
  MonitorInfo right{"B", {1920, 0, 1920, 1040}, 1.0, {1920, 0, 1920, 1080}, false};
  MonitorInfo hidpi{"C", {0, 0, 2880, 1728}, 1.5, {0, 0, 2880, 1800}, true};
  EXPECT_EQ(new_meeting_rect(primary), (Rect{680, 16, 560, 400}));
  // Size and top margin grow with the scale of 1.5: 560 x 400 becomes 840 x 600, 16 becomes 24,
  // and x is (2880 - 840) / 2 = 1020.
  EXPECT_EQ(new_meeting_rect(hidpi), (Rect{1020, 24, 840, 600}));

  const std::vector<MonitorInfo> monitors{primary, right};
  // At x = 1700 the rectangle covers 220 pixels of the first monitor and 340 of the second. At
  // 1640, on the next line, it covers 280 of each.
  EXPECT_EQ(pick_monitor_for_rect(monitors, {1700, 0, 560, 400}), 1u) << "most overlap";
  EXPECT_EQ(pick_monitor_for_rect(monitors, {1640, 0, 560, 400}), 0u) << "a tie keeps the earlier one";
  // The list is reversed so that the primary is not first, which shows that the fallback follows
  // the primary flag and not the order.
  EXPECT_EQ(pick_monitor_for_rect({right, primary}, {-5000, 0, 560, 400}), 1u) << "no overlap: the primary";
}

}  // namespace
}  // namespace briva::overlay
