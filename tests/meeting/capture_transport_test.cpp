// The capture transport task on a clock the test moves: the meeting id is
// obtained (bound at start, or bound later within 45 s), the transport is
// published or withdrawn, and the pipelines' outcomes are folded into one.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "capture_status_desk.hpp"
#include "manual_task_clock.hpp"
#include "meeting/capture_transport.hpp"
#include "settings/log_capture.hpp"

namespace briva::meeting {
namespace {

using namespace std::chrono_literals;
using ::briva::testing::count_logged;
using ::briva::testing::wait_until;
using records::CaptureOutcome;

// Drives the transport task and the bind wait inside it without real time passing or real audio.
// Scripted pipelines run until the test releases them, and a manual clock decides when the bind
// timer expires. The fixture gives the task its inputs and keeps the receiving ends, so results
// are seen through the transport receiver, the meeting id cell, the folded outcome, the log and
// the shared state. A test must wait until a sleep has begun before it moves the clock, and must
// release the pipelines before it expects an outcome.
const std::string kCaptureTransportMeeting = "5f0c2b7e-9a41-4d3c-8e2f-1a6b7c8d9e0f";

bool same(const CaptureOutcome& a, const CaptureOutcome& b) {
  return a.transcript_persisted == b.transcript_persisted && a.service_unavailable == b.service_unavailable &&
         a.audio_unconfirmed == b.audio_unconfirmed;
}

// A pipeline the test ends: it returns its outcome, or throws, once released.
struct ScriptedPipeline {
  // Stays with the test when `task` is moved into the inputs, so the pipeline can still be ended
  // after the transport task has taken it over.
  OneShotSender<bool> release;
  shell::JoinHandle<CaptureOutcome> task;
};
shell::Task<CaptureOutcome> scripted_pipeline(OneShotReceiver<bool> release, std::optional<CaptureOutcome> outcome) {
  (void)co_await release.async_wait();
  // The exception leaves through the join handle, which lets a test see how the transport task
  // treats a pipeline that fails instead of returning.
  if (!outcome) throw std::runtime_error("pipeline panicked");
  co_return *outcome;
}

// The result is written before the flag is set, so a reader that sees done as true can read the
// result without a lock.
struct BindWait {
  std::atomic<bool> done{false};
  std::optional<Result<std::string>> result;
};
shell::Task<void> run_bind_wait(std::shared_ptr<BindWait> out, std::shared_ptr<records::AppState> state,
                                std::shared_ptr<Notifier> notifier, std::uint64_t generation, TaskClock clock) {
  out->result.emplace(co_await wait_for_pending_bind(std::move(state), std::move(notifier), generation, std::move(clock)));
  out->done.store(true);
}

class CaptureTransport : public testing::CaptureStatusDesk {
 protected:
  std::shared_ptr<records::AppState> shared_state() { return app().try_state<records::AppState>(); }

  // The pipeline is running as soon as this returns, but it stays suspended on its receiver. No
  // outcome can therefore arrive before the test sends the release.
  ScriptedPipeline pipeline(std::optional<CaptureOutcome> outcome) {
    auto [release_tx, release_rx] = make_oneshot<bool>();
    auto task = shell::spawn_joinable(app(), scripted_pipeline(std::move(release_rx), outcome));
    return ScriptedPipeline{std::move(release_tx), std::move(task)};
  }

  // A pending start of `generation` that waits for its bind.
  void pending(std::uint64_t generation) {
    auto inner = state().lock();
    // The start flag and the autostart context are both filled, so a test can check that giving up
    // clears the two together.
    inner->pending_start = true;
    inner->start_generation = generation;
    inner->pending_autostart = records::ResumeCtx{0, 10'800, std::nullopt};
  }
  // What the home window's bind does.
  void bind(const std::string& meeting_id) {
    // The state is changed under the lock and the notifier is fired after the lock is released. A
    // waiter that wakes can then take the lock and finds the meeting already bound.
    std::shared_ptr<Notifier> notifier;
    {
      auto inner = state().lock();
      inner->current_meeting_id = meeting_id;
      inner->pending_start = false;
      notifier = inner->bind_notifier;
    }
    notifier->notify_waiters();
  }

  // Starts the task with two pipelines; keeps the receiving ends.
  void start_task(bool pending_start, std::uint64_t generation, std::optional<std::string> known,
                  std::vector<ScriptedPipeline>& pipelines) {
    // Both sending ends are moved into the inputs below, so the task alone decides when these
    // channels deliver or end.
    auto [transport_tx, transport_rx] = make_single_broadcast<audio::SttTransport>();
    auto [outcome_tx, outcome_rx] = make_oneshot<CaptureOutcome>();
    transport_ = std::make_shared<audio::SttTransportReceiver>(transport_rx);
    outcome_ = std::make_shared<OneShotReceiver<CaptureOutcome>>(std::move(outcome_rx));
    // A known id is in the cell before the task starts, as it would be for a meeting bound at the
    // start. The cell can be written once, so the task cannot replace it.
    if (known) (void)cell_->set(*known);
    CaptureTransportInputs inputs;
    inputs.pending_start = pending_start;
    inputs.start_generation = generation;
    inputs.known_meeting_id = std::move(known);
    // Only the join handles are moved out. The vector's elements stay usable for their release
    // senders, which release_all needs later.
    for (auto& p : pipelines) inputs.pipeline_tasks.push_back(std::move(p.task));
    inputs.capture_started_at = clock_->now();
    inputs.state = shared_state();
    inputs.bind_notifier = state().lock()->bind_notifier;
    inputs.stt_transport = std::move(transport_tx);
    inputs.meeting_id_cell = cell_;
    inputs.outcome = std::move(outcome_tx);
    inputs.clock = clock_->clock();
    shell::spawn(app(), capture_transport_task(std::move(inputs)));
  }

  // What the receiver observes next: Relay (then the end), or the end while undecided.
  std::optional<audio::SttTransport> transport_value() {
    // Either log line means that the task has decided, so the read below sees a published value or
    // the end of the channel. A second call after Relay passes this wait at once and reads the
    // end.
    EXPECT_TRUE(wait_until([&] {
      return count_logged("STT transport ready after local capture") + count_logged("pending meeting start ended before bind") > 0;
    }));
    return transport_->recv();
  }

  std::optional<CaptureOutcome> outcome() {
    // Returning nullopt on a timeout makes the caller's assertion fail, where a direct wait()
    // could block the test run.
    if (!wait_until([&] { return outcome_->ready(); })) return std::nullopt;
    return outcome_->wait();
  }
  void release_all(std::vector<ScriptedPipeline>& pipelines) {
    for (auto& p : pipelines) p.release.send(true);
  }

  std::shared_ptr<testing::ManualTaskClock> clock_ = testing::ManualTaskClock::make();
  // Can be written once, so a test that starts the task repeatedly has to put a new cell here each
  // time.
  audio::MeetingIdCell cell_ = std::make_shared<WriteOnceCell<std::string>>();
  std::shared_ptr<audio::SttTransportReceiver> transport_;
  std::shared_ptr<OneShotReceiver<CaptureOutcome>> outcome_;
};

// The elements are moved in one by one because a braced vector initializer would copy them.
std::vector<ScriptedPipeline> two(ScriptedPipeline m, ScriptedPipeline k) {
  std::vector<ScriptedPipeline> out;
  out.push_back(std::move(m));
  out.push_back(std::move(k));
  return out;
}

// With the id known there is nothing to wait for: the value is published while both pipelines are
// still running, and no sleep is begun. Publishing is thus independent of the outcome, which comes
// only after the release.
TEST_F(CaptureTransport, MeetingBoundAtStartIsPublishedAtOnceAndTheCellKeepsItsId) {
  auto pipelines = two(pipeline(CaptureOutcome{true, false, false}), pipeline(CaptureOutcome{true, false, false}));
  start_task(false, 0, kCaptureTransportMeeting, pipelines);
  EXPECT_EQ(transport_value(), audio::SttTransport::Relay);
  EXPECT_EQ(transport_value(), std::nullopt) << "the sender is dropped after the one value";
  EXPECT_EQ(cell_->get(), kCaptureTransportMeeting);
  EXPECT_EQ(clock_->sleeps_begun(), 0u) << "no bind wait for a bound meeting";
  EXPECT_EQ(count_logged("STT transport ready after local capture"), 1u);
  EXPECT_FALSE(outcome_->ready()) << "the pipelines still run";
  release_all(pipelines);
  auto folded = outcome();
  ASSERT_TRUE(folded);
  EXPECT_TRUE(same(*folded, CaptureOutcome{true, false, false}));
}

// One second inside the 45 s limit. The clock stands still at 44 s when the bind arrives, so the
// notifier and not the timer ends the wait.
TEST_F(CaptureTransport, BindAt44SecondsIsAdopted) {
  pending(7);
  auto pipelines = two(pipeline(CaptureOutcome{true, false, false}), pipeline(CaptureOutcome{true, false, false}));
  start_task(true, 7, std::nullopt, pipelines);
  // The timer has to be running before the clock moves, or the 44 s would pass before the wait had
  // begun.
  ASSERT_TRUE(wait_until([&] { return clock_->sleeps_begun() == 1; }));
  clock_->advance(44s);
  EXPECT_FALSE(cell_->get());
  bind(kCaptureTransportMeeting);
  EXPECT_EQ(transport_value(), audio::SttTransport::Relay);
  EXPECT_EQ(cell_->get(), kCaptureTransportMeeting);
  release_all(pipelines);
  auto folded = outcome();
  ASSERT_TRUE(folded);
  EXPECT_TRUE(same(*folded, CaptureOutcome{true, false, false}));
}

// Reaching exactly 45 s is enough to expire. The start is then withdrawn from the state, but the
// task still waits for its pipelines before it reports.
TEST_F(CaptureTransport, UnboundAt45SecondsGivesUpTheStartAndWithdrawsTheTransport) {
  pending(7);
  auto pipelines = two(pipeline(CaptureOutcome{true, false, false}), pipeline(CaptureOutcome{true, false, false}));
  start_task(true, 7, std::nullopt, pipelines);
  ASSERT_TRUE(wait_until([&] { return clock_->sleeps_begun() == 1; }));
  clock_->advance(45s);
  EXPECT_EQ(transport_value(), std::nullopt) << "the end while undecided";
  ASSERT_TRUE(wait_until([&] { return count_logged("pending meeting start ended before bind") == 1; }));
  {
    auto inner = state().lock();
    EXPECT_FALSE(inner->pending_start);
    EXPECT_FALSE(inner->pending_autostart.has_value());
  }
  EXPECT_FALSE(cell_->get());
  EXPECT_FALSE(outcome_->ready()) << "the pipelines are still awaited";
  release_all(pipelines);
  auto folded = outcome();
  ASSERT_TRUE(folded);
  // Both pipelines returned {true, false, false}, yet the result is unpersisted with unconfirmed
  // audio, because no meeting was ever there to receive it.
  EXPECT_TRUE(same(*folded, CaptureOutcome{false, false, true})) << "whatever the pipelines returned";
}

// The clock is never moved here, so the end of the channel cannot come from the timer. The log
// line and the forced outcome are the same as after an expired wait.
TEST_F(CaptureTransport, NoBoundMeetingAndNoPendingStartWithdrawsAtOnce) {
  auto pipelines = two(pipeline(CaptureOutcome{true, false, false}), pipeline(CaptureOutcome{true, false, false}));
  start_task(false, 0, std::nullopt, pipelines);
  EXPECT_EQ(transport_value(), std::nullopt);
  release_all(pipelines);
  auto folded = outcome();
  ASSERT_TRUE(folded);
  EXPECT_TRUE(same(*folded, CaptureOutcome{false, false, true}));
  EXPECT_EQ(count_logged("pending meeting start ended before bind"), 1u);
}

// Persistence is combined with AND, the other two fields with OR. A pipeline that throws counts as
// {false, false, true}, so a failed M next to {true, true, false} gives {false, true, true}.
TEST_F(CaptureTransport, OutcomesFoldAndAFailedPipelineCountsAsUnconfirmedWhileTheOtherIsAwaited) {
  struct Case {
    const char* name;
    std::optional<CaptureOutcome> m;
    std::optional<CaptureOutcome> k;
    CaptureOutcome folded;
  };
  const Case cases[] = {
      {"both persisted", CaptureOutcome{true, false, false}, CaptureOutcome{true, false, false}, {true, false, false}},
      {"one failed service", CaptureOutcome{false, true, true}, CaptureOutcome{true, false, false}, {false, true, true}},
      {"M panicked", std::nullopt, CaptureOutcome{true, true, false}, {false, true, true}},
      {"K panicked", CaptureOutcome{true, false, false}, std::nullopt, {false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::briva::testing::clear_logged_lines();
    auto pipelines = two(pipeline(c.m), pipeline(c.k));
    start_task(false, 0, kCaptureTransportMeeting, pipelines);
    pipelines[0].release.send(true);
    // When M throws, the log line proves that its failure has been handled. Only then does the
    // check below show that a failure does not cut short the wait for K.
    if (!c.m) {
      ASSERT_TRUE(wait_until([&] { return count_logged("capture pipeline task failed") == 1; }));
    }
    EXPECT_FALSE(outcome_->ready()) << "K is still awaited";
    pipelines[1].release.send(true);
    auto folded = outcome();
    ASSERT_TRUE(folded);
    EXPECT_TRUE(same(*folded, c.folded));
    EXPECT_EQ(count_logged("capture pipeline task failed"), (c.m && c.k) ? 0u : 1u);
    // The old cell already holds the meeting id and cannot be written again, so the next row needs
    // an empty one.
    cell_ = std::make_shared<WriteOnceCell<std::string>>();
  }
}

// Calls the bind wait directly, without the transport task around it, so the tests can compare its
// exact error texts.
class PendingBindWait : public CaptureTransport {
 protected:
  std::shared_ptr<BindWait> start_wait(std::uint64_t generation) {
    auto out = std::make_shared<BindWait>();
    // The count is taken before the spawn and must rise after it. Comparing with a fixed 1 would
    // not work for a test that starts several waits on the same clock.
    const auto begun = clock_->sleeps_begun();
    shell::spawn(app(), run_bind_wait(out, shared_state(), state().lock()->bind_notifier, generation, clock_->clock()));
    EXPECT_TRUE(wait_until([&] { return clock_->sleeps_begun() > begun; }));
    return out;
  }
  std::optional<Result<std::string>> result(const std::shared_ptr<BindWait>& wait) {
    if (!wait_until([&] { return wait->done.load(); })) return std::nullopt;
    return wait->result;
  }
};

// The meeting is in the state before the clock moves, but the notifier fires only afterwards.
// Whichever wake-up is seen first, the wait must look at the state before it reports a timeout.
TEST_F(PendingBindWait, BindInTheSameInstantAsTheTimerIsAdopted) {
  pending(3);
  auto wait = start_wait(3);
  std::shared_ptr<Notifier> notifier;
  {
    auto inner = state().lock();
    inner->current_meeting_id = kCaptureTransportMeeting;
    inner->pending_start = false;
    notifier = inner->bind_notifier;
  }
  clock_->advance(45s);  // the timer and the bind are both ready
  notifier->notify_waiters();
  auto got = result(wait);
  ASSERT_TRUE(got && got->ok()) << (got ? got->error() : "no result");
  EXPECT_EQ(got->value(), kCaptureTransportMeeting);
}

// The start is no longer pending and no meeting is bound, so the wait fails with the abort text.
// The clock does not move, which shows that the notifier alone is enough to end it.
TEST_F(PendingBindWait, AbortEndsTheWaitAsSoonAsTheNotifierFires) {
  pending(3);
  auto wait = start_wait(3);
  std::shared_ptr<Notifier> notifier;
  {
    auto inner = state().lock();
    inner->pending_start = false;
    inner->pending_autostart.reset();
    notifier = inner->bind_notifier;
  }
  notifier->notify_waiters();
  auto got = result(wait);
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->ok());
  EXPECT_EQ(got->error(), "pending meeting was aborted");
}

// The wait belongs to generation 3, and the state moves on to 4. A bound meeting is adopted all
// the same; without one the wait ends as aborted, and in both cases the newer start must stay
// pending.
TEST_F(PendingBindWait, NewerPendingStartEndsTheWaitOrAdoptsTheBoundMeeting) {
  for (bool bound : {false, true}) {
    SCOPED_TRACE(bound ? "meeting bound by then" : "nothing bound");
    {
      // Each row has to begin unbound, since a meeting left in the state could end the wait before
      // the newer start is set up.
      auto inner = state().lock();
      inner->current_meeting_id.reset();
    }
    pending(3);
    auto wait = start_wait(3);
    std::shared_ptr<Notifier> notifier;
    {
      auto inner = state().lock();
      inner->start_generation = 4;  // still pending, but a newer start
      if (bound) inner->current_meeting_id = kCaptureTransportMeeting;
      notifier = inner->bind_notifier;
    }
    notifier->notify_waiters();
    auto got = result(wait);
    ASSERT_TRUE(got);
    if (bound) {
      ASSERT_TRUE(got->ok()) << got->error();
      EXPECT_EQ(got->value(), kCaptureTransportMeeting);
    } else {
      ASSERT_FALSE(got->ok());
      EXPECT_EQ(got->error(), "pending meeting was aborted");
    }
    EXPECT_TRUE(state().lock()->pending_start) << "the newer start is left alone";
  }
}

// The limit runs from the start of the wait: 30 s, a wake-up that changes nothing, then 15 s make
// 45 s. A timer restarted by the wake-up would run until 75 s, and no result would arrive here.
TEST_F(PendingBindWait, TimerIsNotRestartedByWakeUpsThatChangeNothing) {
  pending(3);
  auto wait = start_wait(3);
  clock_->advance(30s);
  state().lock()->bind_notifier->notify_waiters();  // nothing changed: the wait goes on
  // The second sleep shows that the waiter has checked the state and gone back to waiting. Moving
  // the clock earlier could let the timer expire before that check was exercised.
  ASSERT_TRUE(wait_until([&] { return clock_->sleeps_begun() == 2; }));
  clock_->advance(15s);
  auto got = result(wait);
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->ok());
  EXPECT_EQ(got->error(), "pending meeting bind timed out");
}

}  // namespace
}  // namespace briva::meeting
