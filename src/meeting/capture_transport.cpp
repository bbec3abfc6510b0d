/*
 * Finds the meeting a capture belongs to, then waits for its pipelines and reports one outcome.
 * capture_transport_task drives it: obtain_meeting_id answers from the inputs or passes on to
 * wait_for_pending_bind, and the result decides whether the transport is published or dropped. The
 * wait reads the shared record under its lock and sleeps without it; a notification only wakes it,
 * and the record's fields decide the answer.
 */
#include "meeting/capture_transport.hpp"

#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "logging/log.hpp"

namespace briva::meeting {
namespace {

constexpr std::string_view kCaptureTransportCommandsTarget = "briva_assistant_lib::commands";

// Still pending with `generation`: nothing. Otherwise the bound meeting, or
// the abort when none is bound. Called with the lock held.
std::optional<Result<std::string>> settled_bind(const records::AppStateInner& inner, std::uint64_t generation) {
  // Both parts count: a wait for generation 4 is over once generation 5 is pending, and ends as
  // aborted if no meeting is bound.
  if (inner.pending_start && inner.start_generation == generation) return std::nullopt;
  if (inner.current_meeting_id) return Result<std::string>(*inner.current_meeting_id);
  return Result<std::string>(err(std::string(bind_failure::kAborted)));
}

shell::Task<Result<std::string>> obtain_meeting_id(const CaptureTransportInputs& inputs) {
  if (inputs.known_meeting_id) co_return *inputs.known_meeting_id;
  if (!inputs.pending_start) co_return err(std::string(bind_failure::kMissingPending));
  // Copies, since `inputs` is const here and the task reads its clock again after the wait.
  auto state = inputs.state;
  auto notifier = inputs.bind_notifier;
  auto clock = inputs.clock;
  auto expiry = inputs.bind_wait_expiry;
  co_return co_await wait_for_pending_bind(std::move(state), std::move(notifier), inputs.start_generation, std::move(clock),
                                           std::move(expiry));
}

// `armed` is taken by value so the coroutine keeps its own; the notifier is only referenced and
// must outlive the wait.
shell::Task<void> woken(Notifier& notifier, Notifier::Armed armed) { co_await notifier.async_wait(armed); }

}  // namespace

shell::Task<Result<std::string>> wait_for_pending_bind(std::shared_ptr<records::AppState> state,
                                                       std::shared_ptr<Notifier> bind_notifier, std::uint64_t generation,
                                                       TaskClock clock, std::shared_ptr<Notifier> expiry) {
  using boost::asio::experimental::awaitable_operators::operator||;
  // Fixed once before the loop, so wakes that settle nothing do not extend the limit: after a wake
  // at 30 s, 15 s are left.
  const Instant deadline = clock.now() + kPendingBindLimit;
  // An expiry that never fires when none is given.
  if (!expiry) expiry = std::make_shared<Notifier>();
  // Armed once for the whole wait, so an expiry fired while a pass is checking the record still
  // ends it.
  const auto expiry_armed = expiry->arm();
  for (;;) {
    // Armed before the check: a bind signalled between the check and the wait still wakes us.
    const auto armed = bind_notifier->arm();
    {
      auto inner = state->lock();
      if (auto settled = settled_bind(*inner, generation)) co_return std::move(*settled);
    }
    const Duration left = deadline - clock.now();
    if (left > Duration::zero()) {
      auto bind = woken(*bind_notifier, armed);
      auto timer = clock.sleep_for(left);
      auto expired = woken(*expiry, expiry_armed);
      // The first to finish cancels the other two. The index follows the operands: 0 is the bind
      // signal, which needs a fresh look at the record; 1 (timer) and 2 (expiry) go on to give up.
      const auto first = co_await (std::move(bind) || std::move(timer) || std::move(expired));
      if (first.index() == 0) continue;
    }
    auto inner = state->lock();
    // Looked at again under the same lock that gives the start up, so a bind that landed just
    // before the limit wins, and a newer start's fields are not cleared.
    if (auto settled = settled_bind(*inner, generation)) co_return std::move(*settled);
    inner->pending_start = false;
    inner->pending_autostart.reset();
    co_return err(std::string(bind_failure::kTimedOut));
  }
}

shell::Task<void> capture_transport_task(CaptureTransportInputs inputs) {
  auto meeting_id = co_await obtain_meeting_id(inputs);
  // With a meeting but no pipeline tasks, this value is sent as it stands.
  records::CaptureOutcome outcome{true, false, false};
  if (!meeting_id) {
    log::warn(kCaptureTransportCommandsTarget, "pending meeting start ended before bind", {{"error", meeting_id.error()}});
    // Dropped unwritten: the sessions see the end while undecided.
    { auto withdrawn = std::move(inputs.stt_transport); }
    // Joined even without a meeting, so the outcome is not sent while a pipeline still runs; their
    // own results are ignored.
    for (auto& pipeline : inputs.pipeline_tasks) (void)co_await pipeline.join();
    outcome = records::CaptureOutcome{false, false, true};
  } else {
    // A cell written at start keeps its id.
    (void)inputs.meeting_id_cell->set(*meeting_id);
    log::info(kCaptureTransportCommandsTarget, "STT transport ready after local capture",
              {{"mode", "relay"}, {"elapsed_ms", elapsed_ms(inputs.capture_started_at, inputs.clock.now())}});
    (void)inputs.stt_transport.publish(audio::SttTransport::Relay);
    for (auto& pipeline : inputs.pipeline_tasks) {
      auto ended = co_await pipeline.join();
      if (!ended) {
        log::warn(kCaptureTransportCommandsTarget, "capture pipeline task failed", {{"error", ended.error()}});
        // A pipeline that failed to return an outcome counts against the whole capture, but the
        // remaining ones are still joined.
        outcome.transcript_persisted = false;
        outcome.audio_unconfirmed = true;
        continue;
      }
      // Persisted needs every pipeline, while either warning flag needs just one: true and false
      // fold to not persisted.
      outcome.transcript_persisted = outcome.transcript_persisted && ended->transcript_persisted;
      outcome.service_unavailable = outcome.service_unavailable || ended->service_unavailable;
      outcome.audio_unconfirmed = outcome.audio_unconfirmed || ended->audio_unconfirmed;
    }
  }
  // A receiver already gone just drops the value.
  inputs.outcome.send(outcome);
}

}  // namespace briva::meeting
