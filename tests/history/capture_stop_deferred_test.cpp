// The deferred stop over the signed-in account's journal: it needs a durable
// finish intent, answers before any outcome and leaves the waiting to a
// background task that settles the status and the finish in flight.
#include <gtest/gtest.h>

#include "account_test_support.hpp"
#include "finish_world.hpp"
#include "history/recovery_registry.hpp"
#include "meeting/capture_state.hpp"
#include "meeting/capture_stop_command.hpp"

namespace briva::testing {
namespace {

using nlohmann::json;
using records::CaptureOutcome;
using records::CaptureStatus;

// Runs a stop against a capture whose outcome the test controls. The fixture puts the receiver
// into the shared state and hands the sender to the test, so the time between the stop's reply and
// the final outcome can be inspected. A stop is accepted or refused by what the meeting's journal
// holds, and progress shows in two places: the busy flag in the state and the registry's set of
// finishes in flight.
class DeferredStop : public ::testing::Test {
 protected:
  records::AppState& state() { return *world_.proxy.app().try_state<records::AppState>(); }
  // A running capture bound to kMeeting with one outcome sender.
  OneShotSender<CaptureOutcome> running_capture() {
    world_.proxy.set_current_meeting(kMeeting);
    auto [tx, rx] = make_oneshot<CaptureOutcome>();
    auto inner = state().lock();
    meeting::begin_capture_generation(*inner);
    inner->capture_status = CaptureStatus{true, true, true, std::nullopt, std::nullopt};
    inner->outcome_receivers.push_back(std::move(rx));
    // The move is written out because a name from a structured binding is not moved implicitly on
    // return.
    return std::move(tx);
  }
  Result<CaptureStatus> stop(bool defer = true) {
    return run_task(world_.proxy.app(), meeting::stop_meeting_capture(world_.proxy.test.app,
                                                                      world_.proxy.app().try_state<records::AppState>(), defer));
  }

  FinishWorld world_;
};

TEST_F(DeferredStop, WithoutAFinishIntentNothingStops) {
  // Kept alive and unsent through the whole test, so the capture has no outcome yet.
  auto sender = running_capture();
  // The journal has transcript content but no checkpoint with finish_requested, which is the one
  // thing the deferred stop lacks here.
  world_.write_journal(kMeeting, {frame_record(kFirstStream, stream_tokens(kFirstStream, 1))});
  auto reply = stop();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "durable finish intent is unavailable");
  auto inner = state().lock();
  // The refusal comes before any change: the capture still runs, is not busy and has no finish in
  // flight.
  EXPECT_TRUE(inner->capture_status.running);
  EXPECT_FALSE(inner->capture_busy);
  EXPECT_FALSE(history::finish_in_flight_contains(*world_.registry, kMeeting));
}

TEST_F(DeferredStop, RepliesAtOnceAndSettlesWhenTheOutcomeArrives) {
  auto sender = running_capture();
  world_.write_journal(kMeeting, {frame_record(kFirstStream, stream_tokens(kFirstStream, 1)),
                                  json{{"type", "checkpoint"}, {"duration_sec", 30}, {"finish_requested", true}}});
  auto reply = stop();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_FALSE(reply->running);
  EXPECT_TRUE(state().lock()->capture_busy) << "busy until the finish settles";
  EXPECT_TRUE(history::finish_in_flight_contains(*world_.registry, kMeeting));
  // A plain stop is refused too while the deferred one is unsettled.
  auto plain = stop(false);
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error(), meeting::kStopBusyText);

  sender.send(CaptureOutcome{true, false, false});
  // The predicate takes and drops the lock on every try, so the background task can get it in
  // between. Holding the lock across the wait would block the settling.
  ASSERT_TRUE(wait_until([&] { return !state().lock()->capture_busy; }));
  // Waited for separately, because the busy flag and the registry entry are separate state and
  // need not clear at the same moment.
  ASSERT_TRUE(wait_until([&] { return !history::finish_in_flight_contains(*world_.registry, kMeeting); }));
  auto inner = state().lock();
  EXPECT_EQ(inner->capture_status, (CaptureStatus{false, false, false, std::nullopt, std::nullopt}));
  EXPECT_FALSE(inner->capture_meeting_id.has_value());
  EXPECT_FALSE(inner->persistence_failed);
}

}  // namespace
}  // namespace briva::testing
