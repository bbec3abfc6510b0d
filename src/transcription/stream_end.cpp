/*
 * Takes a relay stream from its end reason to the session's next step. end_stream warns about
 * unprocessed audio, settles which attempts are confirmed, drains a clean end, tries the receipt
 * of a stall whose drain failed, closes the socket and reports usage. Only then does
 * decide_after_failed_drain or decide_by_reason choose the step, from values alone. The session's
 * unconfirmed marks link the streams: while one is set, a later failure may not claim that the
 * text was persisted.
 */
#include "transcription/stream_end.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "logging/log.hpp"
#include "transcription/receipt_recovery.hpp"
#include "transcription/relay_readiness.hpp"
#include "transcription/session_buffering.hpp"
#include "transcription/timeline_journal.hpp"

namespace briva::transcription {

namespace {

constexpr std::chrono::seconds kCloseLimit{1};
constexpr std::chrono::seconds kUsageMinimum{1};
inline constexpr std::string_view kRecoveryWarningEvent = "transcript-recovery-warning";

StreamEndDecision fail(std::string text) { return {NextStep::Failed, SessionError::plain(std::move(text))}; }

SessionError service_failure(bool text_persisted) {
  return SessionError{SessionError::Kind::ServiceFailure, std::string(kServiceFailureText), text_persisted};
}

ReceiptRequests receipt_requests(const ToneShadowSession& session) {
  return ReceiptRequests{session.services.backend_base_url(), session.services.fetch_receipt, session.services.clock};
}

// With receipts on, the attempt is listed once by its id, so that confirm_stt_attempts can ask
// about it later. Without receipts there is no such list entry to settle, so the flag is raised
// for the session as a whole.
void keep_unconfirmed(ToneShadowSession& session, const RelayStream& stream) {
  if (stream.setup().receipts_enabled) {
    auto& attempts = session.unconfirmed_attempts;
    if (std::find(attempts.begin(), attempts.end(), stream.setup().attempt_id) == attempts.end())
      attempts.push_back(stream.setup().attempt_id);
  } else {
    session.unconfirmed_stream = true;
  }
}

bool journal_durable_v2(const history::RecoveryJournalHandle& journal) {
  if (!journal) return false;
  // One lock covers both reads, so they describe the same moment of the journal.
  auto locked = journal->lock();
  return locked->durable() && locked->state.capture_v2_seen;
}

// The saved frames of a recovered receipt into the journal and the windows.
std::optional<SessionError> replay_recovered(const RelayStream& stream, const RecoveredReceipt& recovered) {
  const auto channel = stream.setup().channel;
  // The replay has a tail of its own, so the stream's tail state is left as it was.
  TailState tail;
  for (const auto& frame : recovered.frames) {
    // The journal comes before the windows: a frame that cannot be journalled is not emitted.
    // Frames handled earlier in the loop stay delivered when a later one fails.
    if (auto journalled = parse_timeline_frame(stream.deps().journal, channel, frame); !journalled)
      return SessionError::plain(journalled.error());
    ProviderFrameContext context{channel, stream.setup().session_seq, Clock::now(), unix_now_ms(), &stream.deps().emit};
    const auto outcome = handle_provider_message(frame, context, tail);
    if (outcome != ProviderFrameOutcome::Continue && outcome != ProviderFrameOutcome::Finished)
      return SessionError::plain(std::string(kSnapshotNotRestored));
  }
  return std::nullopt;
}

shell::Task<DrainResult> drain_task(RelayConnection& connection, RelayStream& stream, std::optional<std::string> attempt_id,
                                    std::chrono::milliseconds window) {
  auto draining = drain_stream_eos(connection, stream, std::move(attempt_id), window);
  co_return co_await std::move(draining);
}

shell::Task<Result<RecoveredReceipt>> recovery_task(std::string attempt_id, std::uint64_t sent_ms, ReceiptRequests requests) {
  auto recovering = recover_stt_receipt(std::move(attempt_id), sent_ms, std::move(requests));
  co_return co_await std::move(recovering);
}

void start_usage_report(ToneShadowSession& session, std::chrono::nanoseconds open_for) {
  if (!session.services.report_usage) return;
  if (auto report = stream_usage(open_for, session.services.backend_base_url(), session.app_secret, session.speaker(), unix_now_ms()))
    session.services.report_usage(std::move(*report));
}

}  // namespace

std::optional<UsageReport> stream_usage(std::chrono::nanoseconds open_for, std::string base_url, std::optional<std::string> app_secret,
                                        std::string speaker, std::int64_t unix_ms) {
  // Exactly one second is still reported; anything shorter gives none.
  if (open_for < kUsageMinimum) return std::nullopt;
  UsageReport report;
  report.base_url = std::move(base_url);
  report.app_secret = std::move(app_secret);
  report.speaker = std::move(speaker);
  // A negative clock value would wrap to a huge number in the unsigned field, so it becomes 0.
  report.ts_ms = unix_ms > 0 ? static_cast<std::uint64_t>(unix_ms) : 0;
  report.seconds = std::chrono::duration<double>(open_for).count();
  // The rate is per hour: 1,800 seconds give 0.5 × 0.12 = 0.06.
  report.usd = report.seconds / 3600.0 * 0.12;
  return report;
}

// Decides whether end_stream drains the stream. A stall belongs here because its drain tells
// whether the attempt had results after all, which decides between a reconnect and a replay.
bool is_clean_end(std::string_view reason) {
  return reason == end_reason::kChannelIdle || reason == end_reason::kPipelineClosed || reason == end_reason::kInitialTokenStall;
}

StreamEndDecision decide_after_failed_drain(std::string_view reason, const DrainFailure& failure, const IdleFallback& fallback) {
  // Going to sleep without the acknowledgement needs all of these at once: an idle end, processed
  // audio that covers the voice, an intact timeline, a durable v2 journal and a failure of the
  // transport. With one of them missing the session fails.
  if (reason == end_reason::kChannelIdle && fallback.processed_covers_voice && fallback.timeline_intact &&
      failure.kind == DrainFailure::Kind::Transport && fallback.journal_durable_v2)
    return {NextStep::Sleep, std::nullopt};
  if (failure.kind == DrainFailure::Kind::Service) return {NextStep::Failed, service_failure(failure.text_persisted)};
  return fail(std::string(kDrainFailedPrefix) + failure.message);
}

// The drain's outcome matters only for a stall, and the verdict only for a reason that no earlier
// test matched. Drains that failed do not reach this function from end_stream.
StreamEndDecision decide_by_reason(std::string_view reason, std::optional<EosOutcome> drained, ReceiptVerdict verdict,
                                   bool tokens_seen, bool startup_record_overflowed) {
  if (reason == end_reason::kChannelIdle) return {NextStep::Sleep, std::nullopt};
  if (reason == end_reason::kPersistError) return fail(std::string(kPersistenceFailed));
  if (reason == end_reason::kPipelineClosed) return {NextStep::ConfirmThenFinish, std::nullopt};
  if (reason == end_reason::kAuthorizationError) return fail(std::string(kTransportRejected));
  if (reason == end_reason::kInitialTokenStall) {
    if (drained == EosOutcome::WithResults) return {NextStep::ReconnectAtOnce, std::nullopt};
    // A replay is allowed only while it cannot repeat text and the startup record did not
    // overflow. A missing outcome, tokens already seen or an overflow fails the session instead.
    if (drained == EosOutcome::Empty && !tokens_seen && !startup_record_overflowed) return {NextStep::ReplayStartup, std::nullopt};
    return fail(std::string(kStartupNotReplayable));
  }
  if (is_transport_failure(reason) || reason == end_reason::kFinished) return {NextStep::Reconnect, std::nullopt};
  if (verdict == ReceiptVerdict::None) return fail(std::string(kProviderEndedUnexpectedly));
  return {NextStep::Failed, service_failure(verdict == ReceiptVerdict::Persisted)};
}

// The connection, the stream and the reason are held by reference across every wait, so the caller
// must keep them alive until the task has finished.
shell::Task<StreamEndDecision> end_stream(ToneShadowSession& session, RelayConnection& connection, RelayStream& stream,
                                          const std::string& reason) {
  const SttChannel channel = session.inputs.channel;
  const bool clean = is_clean_end(reason);
  if (is_transport_failure(reason) || reason == end_reason::kFinished || reason == end_reason::kChannelIdle ||
      reason == end_reason::kInitialTokenStall || reason == end_reason::kTerminalSonioxError)
    log_failure_reason(channel, reason);
  // The comparison also keeps the unsigned subtraction from wrapping. With 12,000 ms accepted and
  // 9,500 ms processed the warning reports 2,500 ms.
  if (!clean && reason != end_reason::kFinished && stream.processed_ms() < stream.accepted_ms()) {
    const std::uint64_t unprocessed = stream.accepted_ms() - stream.processed_ms();
    log::warn(kSessionLogTarget, "stt recovery: provider processing was not acknowledged before disconnect",
              {{"speaker", session.speaker()}, {"unprocessed_audio_ms", unprocessed}});
    if (session.services.emit)
      session.services.emit(kRecoveryWarningEvent, nlohmann::json{{"channel", channel_letter(channel)}, {"unprocessed_audio_ms", unprocessed}});
  }

  // Acknowledgement of this stream.
  ReceiptVerdict verdict = stream.receipt_verdict();
  if (verdict == ReceiptVerdict::Persisted && !session.unconfirmed_attempts.empty()) {
    auto confirming = confirm_stt_attempts(session.unconfirmed_attempts, receipt_requests(session));
    co_await std::move(confirming);
  }
  const bool acknowledged = verdict == ReceiptVerdict::Persisted && !session.unconfirmed();
  // An earlier attempt that is still unconfirmed lowers this stream's own Persisted, because
  // text_persisted in a service failure speaks for the whole session.
  if (verdict == ReceiptVerdict::Persisted && !acknowledged) verdict = ReceiptVerdict::NotPersisted;
  // A stream that accepted no audio has nothing to confirm and leaves no mark.
  if (!clean && reason != end_reason::kFinished && stream.accepted_ms() > 0 && !acknowledged) keep_unconfirmed(session, stream);
  stream.drop_waiters();
  // Start of the elapsed_ms logged below, which thus includes a receipt recovery as well as the
  // drain.
  const auto stream_ended_at = Clock::now();

  // The drain of a clean end.
  std::optional<DrainResult> drained;
  if (clean) {
    std::optional<std::string> attempt;
    if (stream.setup().receipts_enabled) attempt = stream.setup().attempt_id;
    auto draining = drain_task(connection, stream, attempt, session.services.drain_window);
    // An idle or stalled channel may still receive audio during the drain, so that wait goes
    // through buffered_wait. After the pipeline closed, the drain is awaited alone.
    if (reason == end_reason::kPipelineClosed) {
      drained = co_await std::move(draining);
    } else {
      auto waited_wait = buffered_wait(session, std::move(draining));
      auto waited = co_await std::move(waited_wait);
      if (!waited) {
        // This return skips the common close further down, so it closes the connection itself.
        co_await connection.close(kCloseLimit);
        co_return StreamEndDecision{NextStep::Failed, wrap_session_failure(session, waited.error())};
      }
      // The first dereference opens the Result, the second the optional. The optional holds a
      // value because end_returns is false: the race ends with the drain's result or with a
      // refused push.
      drained = std::move(**waited);
    }
  }
  // A stalled attempt whose drain failed: its receipt may still tell.
  if (reason == end_reason::kInitialTokenStall && drained && std::holds_alternative<DrainFailure>(*drained) &&
      stream.setup().receipts_enabled) {
    auto recovering = recovery_task(stream.setup().attempt_id, stream.sent_ms(), receipt_requests(session));
    auto waited_wait = buffered_wait(session, std::move(recovering));
    auto waited = co_await std::move(waited_wait);
    if (!waited) {
      co_await connection.close(kCloseLimit);
      co_return StreamEndDecision{NextStep::Failed, wrap_session_failure(session, waited.error())};
    }
    // When the recovery gives no receipt, drained keeps its failure and that failure decides the
    // step below.
    if (auto& recovered = **waited; recovered) {
      if (auto failure = replay_recovered(stream, *recovered)) {
        co_await connection.close(kCloseLimit);
        co_return StreamEndDecision{NextStep::Failed, std::move(*failure)};
      }
      // Replaces the failed drain only after the frames were restored, so the stall is then
      // decided as if the drain had succeeded: with results it reconnects at once, empty it may
      // replay.
      drained = DrainResult(recovered->with_results ? EosOutcome::WithResults : EosOutcome::Empty);
    }
  }
  if (drained) {
    if (auto* failure = std::get_if<DrainFailure>(&*drained); failure && failure->kind == DrainFailure::Kind::Service) {
      // The service's claim covers this attempt only. Earlier attempts are asked about first, and
      // whatever stays unconfirmed withdraws the claim.
      if (failure->text_persisted && !session.unconfirmed_attempts.empty()) {
        auto confirming = confirm_stt_attempts(session.unconfirmed_attempts, receipt_requests(session));
        co_await std::move(confirming);
      }
      if (session.unconfirmed()) failure->text_persisted = false;
    }
  }
  if (clean) {
    // A stall whose receipt was recovered also logs "ack", since drained was replaced above.
    const bool acked = drained && std::holds_alternative<EosOutcome>(*drained);
    log::info(kSessionLogTarget,
              std::string("stt_eos outcome=") + (acked ? "ack" : "failed") + " elapsed_ms=" +
                  std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stream_ended_at).count()),
              {{"speaker", session.speaker()}});
  }

  const auto close_started = Clock::now();
  co_await connection.close(kCloseLimit);
  log_recovery_phase(channel, "close", Clock::now() - close_started);
  // Taken after the close and counted from the socket's connect, so the readiness wait, the drain
  // and the close are part of the reported time.
  start_usage_report(session, session.services.stream_clock.now() - stream.opened_at());

  if (drained) {
    if (auto* failure = std::get_if<DrainFailure>(&*drained)) {
      // Processed audio is measured against voice_sent_ms, not sent_ms: 8,500 ms processed covers
      // 8,000 ms of voice even when 10,000 ms were sent.
      IdleFallback fallback{stream.processed_ms() >= stream.voice_sent_ms(), stream.timeline_frames_intact(),
                            journal_durable_v2(stream.deps().journal)};
      auto decision = decide_after_failed_drain(reason, *failure, fallback);
      if (decision.step == NextStep::Sleep) {
        // The text of this stream was never acknowledged, so the mark keeps a later stream from
        // reporting the whole session as persisted before this one is confirmed.
        keep_unconfirmed(session, stream);
        log::warn(kSessionLogTarget, "idle EOS transport lost its ACK; continuing with durable transcript journal",
                  {{"speaker", session.speaker()}});
      }
      co_return decision;
    }
  }
  std::optional<EosOutcome> outcome;
  // std::get cannot throw here, because a DrainFailure has already returned above.
  if (drained) outcome = std::get<EosOutcome>(*drained);
  auto decision = decide_by_reason(reason, outcome, verdict, session.progress.tokens_seen, session.progress.startup_record.overflowed);
  if (!clean && reason != end_reason::kPersistError && reason != end_reason::kAuthorizationError) {
    // relay_attempt_url adds replay_of whenever it is set, so it is cleared to keep the next
    // attempt from being announced as a replay. A stall counts as clean and leaves the value
    // alone.
    session.replay_of.reset();
    log::info(kSessionLogTarget, "tone-shadow session ended, reconnect", {{"speaker", session.speaker()}, {"reason", reason}});
  }
  co_return decision;
}

}  // namespace briva::transcription
