// Stopping capture in its plain form: the outcomes of every capture start
// are awaited, an unacknowledged transcript gets one journal recovery, and
// the final status follows the stop's generation.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "account/meeting_recovery_seam.hpp"
#include "capture_status_desk.hpp"
#include "meeting/capture_state.hpp"
#include "meeting/capture_stop_command.hpp"
#include "settings/log_capture.hpp"

namespace briva::meeting {
namespace {

using ::briva::testing::count_logged;
using ::briva::testing::wait_until;
using records::CaptureOutcome;
using records::CaptureStatus;

// Runs the stop command as a spawned task while the test plays the pipelines that report to it.
// The fixture puts outcome receivers into the app state and keeps the senders, so a test decides
// when each outcome arrives or whether it vanishes. A fake finalizer registered with the app takes
// the place of the journal recovery and records its calls. Tests usually wait for capture_stopped
// before they send, which proves that the stop is under way and waiting, and then read the reply,
// the state and the emitted events.
const std::string kCaptureStopCommandMeeting = "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c";

// The flag is stored after the reply is written, so whoever sees done as true may read the reply
// without a lock.
struct StopReply {
  std::atomic<bool> done{false};
  std::optional<Result<CaptureStatus>> reply;
};

// The shared pointers are taken by value so that the coroutine's frame keeps the app, the state
// and the reply alive after stop() has returned.
shell::Task<void> run_stop(std::shared_ptr<StopReply> out, std::shared_ptr<shell::App> app,
                           std::shared_ptr<records::AppState> state, bool defer) {
  out->reply.emplace(co_await stop_meeting_capture(std::move(app), std::move(state), defer));
  out->done.store(true);
}

// Shared by the fixture and the finalizer's closure. The mutex guards the two lists, which grow
// together, so the same index in both describes the same call.
struct FakeRecovery {
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> calls;  // (meeting, finish)
  std::vector<account::FinalizeMode> modes;
  bool succeed = true;
};

shell::Task<Status> fake_finalize(std::shared_ptr<FakeRecovery> recovery, std::string meeting_id, bool finish,
                                  account::FinalizeMode mode) {
  // There is no co_await in this body, so the lock is never held across a suspension.
  std::lock_guard lock(recovery->mutex);
  recovery->calls.emplace_back(std::move(meeting_id), finish);
  recovery->modes.push_back(mode);
  if (recovery->succeed) co_return Status{};
  co_return err("journal missing");
}

class StopCapture : public testing::CaptureStatusDesk {
 protected:
  void SetUp() override {
    // The base has to run first, because it starts the app that the finalizer is registered with
    // below.
    CaptureStatusDesk::SetUp();
    account::MeetingRecoveryFinalizer finalizer;
    // The closure holds its own shared pointer to the recorder, so a recovery that runs late still
    // has a valid object to write to.
    finalizer.run = [recovery = recovery_](std::shared_ptr<shell::App>, std::string meeting_id, bool finish,
                                           account::FinalizeMode mode) {
      return fake_finalize(recovery, std::move(meeting_id), finish, mode);
    };
    app().manage(std::make_shared<account::MeetingRecoveryFinalizer>(std::move(finalizer)));
  }

  // A running capture of generation 1 bound to kCaptureStopCommandMeeting, with `count` outcome senders.
  std::vector<OneShotSender<CaptureOutcome>> running_capture(std::size_t count) {
    std::vector<OneShotSender<CaptureOutcome>> senders;
    auto inner = state().lock();
    inner->current_meeting_id = kCaptureStopCommandMeeting;
    // This call resets the status and the stop flags, so the running status has to be set after
    // it. It also raises the generation, so a second call in the same test gets the next number.
    begin_capture_generation(*inner);
    inner->capture_status = CaptureStatus{true, true, true, std::nullopt, std::nullopt};
    for (std::size_t i = 0; i < count; ++i) {
      auto [tx, rx] = make_oneshot<CaptureOutcome>();
      // The sender goes to the test and the receiver to the state. Destroying a sender that was
      // never used is how a test makes an outcome vanish.
      senders.push_back(std::move(tx));
      inner->outcome_receivers.push_back(std::move(rx));
    }
    return senders;
  }

  // Returns as soon as the task is spawned, so the test can act while the stop is waiting. Passing
  // the result to finished() waits for the reply.
  std::shared_ptr<StopReply> stop(bool defer = false) {
    auto out = std::make_shared<StopReply>();
    shell::spawn(app(), run_stop(out, test_.app, app().try_state<records::AppState>(), defer));
    return out;
  }
  static Result<CaptureStatus> finished(const std::shared_ptr<StopReply>& out) {
    // A stop that hangs turns into an error value here, which keeps the optional from being read
    // while it is still empty.
    if (!wait_until([&] { return out->done.load(); })) return err("the stop never replied");
    return *out->reply;
  }
  std::size_t recoveries() {
    std::lock_guard lock(recovery_->mutex);
    return recovery_->calls.size();
  }

  std::shared_ptr<FakeRecovery> recovery_ = std::make_shared<FakeRecovery>();
};

// No receivers are registered, so there is nothing to wait for and the empty fold counts as
// persisted. The leftover limit issue and the noted meeting of generation 0 are cleared without a
// recovery.
TEST_F(StopCapture, NoCaptureRepliesAStoppedStatusAndForgetsTheMeeting) {
  {
    auto inner = state().lock();
    inner->capture_meeting_id = std::make_pair(kCaptureStopCommandMeeting, std::uint64_t{0});
    inner->capture_status.error = issue_text::duration_limit(60);
    inner->capture_status.issue_code = std::string(issue_code::kDurationLimit);
  }
  const auto reply = finished(stop());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value(), (CaptureStatus{false, false, false, std::nullopt, std::nullopt}));
  auto inner = state().lock();
  EXPECT_FALSE(inner->capture_meeting_id.has_value());
  EXPECT_FALSE(inner->capture_busy);
  EXPECT_FALSE(inner->persistence_failed);
  EXPECT_EQ(recoveries(), 0u);
}

// Each row has at least one outcome that is not persisted, so each stop must call the recovery
// exactly once. After a successful recovery a service failure is still shown, but a failed
// recovery takes precedence over it.
TEST_F(StopCapture, UnconfirmedReceiversRunTheJournalRecoveryOnce) {
  struct Case {
    const char* name;
    std::optional<CaptureOutcome> first, second;  // nullopt: the sender vanishes
    bool recovery_succeeds;
    std::optional<std::string> issue;
  };
  const Case cases[] = {
      {"one not persisted, recovered", CaptureOutcome{true, false, false}, CaptureOutcome{false, false, true}, true, std::nullopt},
      {"vanished sender, recovered", CaptureOutcome{true, false, false}, std::nullopt, true, std::nullopt},
      {"service failed, recovered", CaptureOutcome{true, true, false}, CaptureOutcome{false, false, true}, true,
       std::string(issue_code::kSttServiceUnavailable)},
      {"service failed, recovery failed", CaptureOutcome{true, true, false}, CaptureOutcome{false, false, true}, false,
       std::string(issue_code::kSttPersistenceFailed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through all rows, so the recorded calls are cleared to let the count and
    // index 0 refer to the current row.
    recovery_->calls.clear();
    recovery_->succeed = c.recovery_succeeds;
    state().lock()->persistence_failed = false;
    auto senders = running_capture(2);
    auto out = stop();
    ASSERT_TRUE(wait_until([&] { return state().lock()->capture_stopped; }));
    if (c.first) senders[0].send(*c.first);
    if (c.second) senders[1].send(*c.second);
    // Destroying the senders ends the receiver that got no outcome. Without this the vanished
    // sender row would leave the stop waiting.
    senders.clear();
    const auto reply = finished(out);
    EXPECT_EQ(recoveries(), 1u);
    // The stop only recovers the transcript and does not finish the meeting, hence false. The mode
    // on the next line shows that the recovery insists on a journal.
    EXPECT_EQ(recovery_->calls.at(0), std::make_pair(kCaptureStopCommandMeeting, false));
    EXPECT_EQ(recovery_->modes.at(0), account::FinalizeMode::RequireJournal);
    auto inner = state().lock();
    EXPECT_EQ(inner->capture_status.issue_code, c.issue);
    EXPECT_FALSE(inner->capture_status.running);
    EXPECT_FALSE(inner->capture_busy);
    EXPECT_EQ(inner->persistence_failed, !c.recovery_succeeds);
    EXPECT_EQ(inner->capture_meeting_id.has_value(), !c.recovery_succeeds) << "kept for a retry";
    EXPECT_EQ(reply.ok(), c.recovery_succeeds);
    if (!reply.ok()) {
      EXPECT_EQ(reply.error(), kNotPersistedText);
    }
  }
  // The log is cleared in SetUp and not between rows, so these counts cover all four stops. Only
  // the last row, where the recovery failed, logs the two lines.
  EXPECT_EQ(count_logged("stop_capture: transcript persistence was not acknowledged"), 1u);
  EXPECT_EQ(count_logged("capture_event stt_persistence_failed"), 1u);
}

TEST_F(StopCapture, PersistedStopClearsAnEarlierCauseAfterTwoEvents) {
  auto senders = running_capture(1);
  {
    auto inner = state().lock();
    inner->capture_stopped = true;  // the pipeline stopped itself on overflow
    inner->capture_status = CaptureStatus{false, false, false, std::string(issue_text::kAudioOverflow),
                                          std::string(issue_code::kAudioOverflow)};
  }
  auto out = stop();
  // The flag capture_stopped is already true here and would say nothing about progress, so the
  // first event is the sign that the stop has begun. That event still carries the overflow, and
  // the one after the outcome has a null issue code.
  ASSERT_TRUE(wait_until([&] { return statuses().size() == 1; }));
  senders[0].send(CaptureOutcome{true, false, false});
  const auto reply = finished(out);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value(), (CaptureStatus{false, false, false, std::nullopt, std::nullopt}));
  const auto events = statuses();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["issue_code"], "audio_overflow");
  EXPECT_TRUE(events[1]["issue_code"].is_null());
  EXPECT_EQ(recoveries(), 0u);
}

// The first stop is held open by its unsent outcome. The second must be refused at once and must
// not disturb the first, which still completes normally when the outcome arrives.
TEST_F(StopCapture, SecondStopWhileTheFirstWaitsIsRefused) {
  auto senders = running_capture(1);
  auto first = stop();
  ASSERT_TRUE(wait_until([&] { return state().lock()->capture_stopped; }));
  const auto second = finished(stop());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), kStopBusyText);
  EXPECT_FALSE(first->done.load());
  senders[0].send(CaptureOutcome{true, false, false});
  const auto reply = finished(first);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_FALSE(state().lock()->capture_busy);
}

// A start raises the generation from 1 to 2 while the stop of generation 1 is waiting. When its
// outcome arrives the stop no longer owns the state, so it replies busy and must not overwrite the
// newer status.
TEST_F(StopCapture, NewerCaptureMeanwhileRefusesAndKeepsItsStatus) {
  auto senders = running_capture(1);
  auto out = stop();
  ASSERT_TRUE(wait_until([&] { return state().lock()->capture_stopped; }));
  const CaptureStatus newer{true, true, true, std::nullopt, std::nullopt};
  {
    auto inner = state().lock();
    begin_capture_generation(*inner);
    inner->capture_status = newer;
  }
  senders[0].send(CaptureOutcome{true, false, false});
  const auto reply = finished(out);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), kStopBusyText);
  EXPECT_EQ(state().lock()->capture_status, newer);
}

// The retry gets no new outcomes, and an empty fold alone would count as persisted. A recovery
// count of 2 shows that the earlier failure is remembered and that the journal is tried again.
TEST_F(StopCapture, RetryAfterAFailedStopTriesTheJournalAgain) {
  recovery_->succeed = false;
  auto senders = running_capture(1);
  auto out = stop();
  ASSERT_TRUE(wait_until([&] { return state().lock()->capture_stopped; }));
  senders[0].send(CaptureOutcome{false, false, true});
  EXPECT_FALSE(finished(out).ok());
  recovery_->succeed = true;
  const auto retry = finished(stop());
  ASSERT_TRUE(retry.ok()) << retry.error();
  EXPECT_EQ(recoveries(), 2u);
  EXPECT_FALSE(state().lock()->persistence_failed);
}

// Both checks have to come before anything is changed. The first call fails for want of a bound
// meeting; binding one gets the second call as far as the journal check.
TEST_F(StopCapture, DeferredFormNeedsABoundMeetingWithAJournal) {
  auto senders = running_capture(1);
  state().lock()->current_meeting_id.reset();
  const auto unbound = finished(stop(true));
  ASSERT_FALSE(unbound.ok());
  EXPECT_EQ(unbound.error(), "active meeting unavailable");
  state().lock()->current_meeting_id = kCaptureStopCommandMeeting;
  const auto signed_out = finished(stop(true));
  ASSERT_FALSE(signed_out.ok());
  EXPECT_EQ(signed_out.error(), "durable meeting journal unavailable");
  auto inner = state().lock();
  EXPECT_TRUE(inner->capture_status.running) << "a refused stop leaves the capture running";
  EXPECT_FALSE(inner->capture_busy);
  // The receiver must still be in the state, or a later stop would have no outcome to wait for.
  EXPECT_EQ(inner->outcome_receivers.size(), 1u);
}

}  // namespace
}  // namespace briva::meeting
