#include "transcription/tone_shadow_session.hpp"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "account/backend_config.hpp"
#include "history/app_recovery_registry.hpp"
#include "logging/log.hpp"
#include "transcription/prestream.hpp"
#include "transcription/reconnect_notice.hpp"
#include "transcription/relay_url.hpp"
#include "transcription/session_state.hpp"
#include "transcription/stream_end.hpp"

namespace briva::transcription {

namespace {

constexpr std::chrono::seconds kCloseLimit{1};
inline constexpr std::string_view kRecoveryWarningEvent = "transcript-recovery-warning";

shell::Task<void> sleep_for(ToneShadowSession& session, std::chrono::nanoseconds delay) {
  boost::asio::steady_timer timer(session.strand, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// The back-off between attempts: the reconnect notice, then a plain timer.
shell::Task<void> backoff_sleep(ToneShadowSession& session) {
  if (session.services.reconnect_notice) session.services.reconnect_notice(session.inputs.channel, true);
  auto sleeping = sleep_for(session, jittered_backoff(session.progress.backoff, session.services.random));
  co_await std::move(sleeping);
  session.progress.backoff = next_backoff(session.progress.backoff);
}

enum class WaitingStep { Open, Finish, Fail };

// Waiting (and sleeping) until there is audio to send or the feed ends.
shell::Task<WaitingStep> wait_for_audio(ToneShadowSession& session) {
  for (;;) {
    auto item = co_await next_audio_item(session);
    if (!item) {
      if (holds_nonzero_byte(session.prestream_frames)) {
        session.sleeping = false;
        co_return WaitingStep::Open;
      }
      co_return session.unconfirmed() ? WaitingStep::Fail : WaitingStep::Finish;
    }
    if (auto* watermark = std::get_if<audio::SttWatermark>(&*item)) {
      if (session.sleeping && holds_nonzero_byte(session.prestream_frames)) {
        session.pending_audio.emplace_front(std::move(*item));
        session.sleeping = false;
        co_return WaitingStep::Open;
      }
      watermark->ack.send(std::monostate{});
      continue;
    }
    if (std::holds_alternative<audio::SttFinalize>(*item)) continue;
    auto& frame = std::get<audio::PcmFrame>(*item);
    if (frame.pcm.empty()) continue;
    const bool wakes = !session.sleeping || wakes_session(frame, session.inputs.channel, session.resume_peak);
    session.prestream_frames.push_back(std::move(frame));
    if (wakes) {
      session.sleeping = false;
      co_return WaitingStep::Open;
    }
    trim_prestream(session.prestream_frames);
  }
}

// The end of a stream: account for unacknowledged audio, close the socket
// and decide what comes next.
shell::Task<StreamEndDecision> end_stream(ToneShadowSession& session, RelayConnection& connection, RelayStream& stream,
                                          const std::string& reason) {
  const SttChannel channel = session.inputs.channel;
  if (is_transport_failure(reason) || reason == end_reason::kFinished || reason == end_reason::kChannelIdle ||
      reason == end_reason::kInitialTokenStall || reason == end_reason::kTerminalSonioxError)
    log_failure_reason(channel, reason);
  if (!is_clean_end(reason) && reason != end_reason::kFinished && stream.processed_ms() < stream.accepted_ms()) {
    const std::uint64_t unprocessed = stream.accepted_ms() - stream.processed_ms();
    log::warn(kSessionLogTarget, "stt recovery: provider processing was not acknowledged before disconnect",
              {{"speaker", session.speaker()}, {"unprocessed_audio_ms", unprocessed}});
    if (session.services.emit) {
      nlohmann::json payload{{"channel", channel_letter(channel)}, {"unprocessed_audio_ms", unprocessed}};
      session.services.emit(kRecoveryWarningEvent, payload);
    }
  }
  if (leaves_stream_unconfirmed(reason, stream.accepted_ms(), stream.receipt_verdict())) {
    if (stream.setup().receipts_enabled) {
      if (std::find(session.unconfirmed_attempts.begin(), session.unconfirmed_attempts.end(), session.attempt_id) ==
          session.unconfirmed_attempts.end())
        session.unconfirmed_attempts.push_back(session.attempt_id);
    } else {
      session.unconfirmed_stream = true;
    }
  }
  stream.drop_waiters();
  const auto close_started = Clock::now();
  co_await connection.close(kCloseLimit);
  log_recovery_phase(channel, "close", Clock::now() - close_started);

  auto decision = decide_stream_end(reason, stream.receipt_verdict(), session.unconfirmed());
  const bool decided_by_kind = reason == end_reason::kChannelIdle || reason == end_reason::kPersistError ||
                               reason == end_reason::kPipelineClosed || reason == end_reason::kAuthorizationError ||
                               reason == end_reason::kInitialTokenStall;
  if (!decided_by_kind) {
    session.replay_of.reset();
    log::info(kSessionLogTarget, "tone-shadow session ended, reconnect", {{"speaker", session.speaker()}, {"reason", reason}});
  }
  co_return decision;
}

SessionError error_of(const StreamEndDecision& decision) {
  if (decision.service_failure)
    return SessionError{SessionError::Kind::ServiceFailure, std::string(kServiceFailureText), decision.text_persisted};
  return SessionError::plain(decision.error);
}

}  // namespace

std::uint64_t ToneShadowSession::since_start_ms() const {
  const auto since = Clock::now() - progress.started_at;
  return since.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

shell::Task<std::optional<audio::SttAudioItem>> next_audio_item(ToneShadowSession& session) {
  if (!session.pending_audio.empty()) {
    auto item = std::move(session.pending_audio.front());
    session.pending_audio.pop_front();
    co_return item;
  }
  co_return co_await session.inputs.feed.async_recv();
}

std::int16_t clamp_resume_peak(std::uint64_t value) { return static_cast<std::int16_t>(std::min<std::uint64_t>(value, 32'767)); }

std::int16_t resume_peak_from_env() { return clamp_resume_peak(env_u64_or("SONIOX_RESUME_PEAK", 600)); }

shell::Task<SessionResult> run_tone_shadow_session(SessionInputs inputs, SessionServices services) {
  // Named before use: g++ 12 destroys temporaries inside a co_await
  // expression twice, so no call with by-value arguments is awaited inline.
  auto strand = co_await boost::asio::this_coro::executor;
  ToneShadowSession session{std::move(inputs), std::move(services), std::move(strand)};
  const SttChannel channel = session.inputs.channel;

  // Interim: the transport and the meeting come before the feed is read.
  std::optional<std::string> meeting;
  if (session.inputs.await_relay_meeting) meeting = co_await session.inputs.await_relay_meeting();
  if (!meeting) co_return SessionError::plain(std::string(kTransportWithdrawn));
  session.meeting_id = *meeting;

  auto journal = session.services.open_journal(session.meeting_id);
  if (!journal) co_return SessionError::plain(journal.error());
  session.journal = *journal;
  auto url_base = relay_url_base(session.services.backend_base_url(), channel, session.meeting_id, session.inputs.language_hints);
  if (!url_base) co_return SessionError::plain("tone-shadow build request: " + url_base.error());
  session.relay_url_base = *url_base;
  session.app_secret = session.services.app_secret();
  session.resume_peak = resume_peak_from_env();
  session.generation_id = new_attempt_id(session.services.random_bytes);
  session.failsafe = std::chrono::milliseconds(env_u64_or("SONIOX_FAILSAFE_FINALIZE_MS", 4'000));
  session.progress.backoff = kInitialBackoff;
  session.progress.started_at = Clock::now();
  log::info(kSessionLogTarget, "stt_phase channel_start", {{"speaker", session.speaker()}, {"mode", "relay"}});

  for (;;) {
    switch (co_await wait_for_audio(session)) {
      case WaitingStep::Finish:
        log::info(kSessionLogTarget, "tone-shadow pipeline closed before new audio", {{"speaker", session.speaker()}});
        co_return std::nullopt;
      case WaitingStep::Fail:
        co_return SessionError::plain(std::string(kUnacknowledgedStream));
      case WaitingStep::Open:
        break;
    }
    // Opening: a failed attempt backs off and tries again with a new id.
    std::optional<OpenedStream> opened;
    while (!opened) {
      auto outcome = co_await open_stream(session);
      if (outcome.kind == OpenOutcome::Kind::Fatal) co_return SessionError::plain(outcome.error);
      if (outcome.kind == OpenOutcome::Kind::Connected) {
        opened = std::move(outcome.opened);
        break;
      }
      co_await backoff_sleep(session);
    }
    auto stream = connect_stream(session, *opened);
    auto first = std::move(opened->readiness.first_message);
    auto streaming = stream_loop(session, *opened->connection, *stream, std::move(first));
    auto end = co_await std::move(streaming);
    if (end.error) {
      stream->drop_waiters();
      co_await opened->connection->close(kCloseLimit);
      co_return SessionError::plain(*end.error);
    }
    auto decision = co_await end_stream(session, *opened->connection, *stream, end.reason);
    switch (decision.step) {
      case NextStep::Finished:
        co_return std::nullopt;
      case NextStep::Failed:
        co_return error_of(decision);
      case NextStep::Sleep:
        session.sleeping = true;
        session.progress.backoff = kInitialBackoff;
        break;
      case NextStep::Reconnect:
        co_await backoff_sleep(session);
        break;
    }
  }
}

SessionServices app_session_services(shell::App& app, std::shared_ptr<records::AppState> state) {
  SessionServices services;
  services.backend_base_url = [] { return account::backend_base_url(); };
  services.app_secret = [] { return account::app_secret(); };
  services.access_token = [&app]() { return account::ensure_access_token(app); };
  services.open_journal = [&app](const std::string& meeting_id) { return history::open_journal_for_signed_in_user(app, meeting_id); };
  services.connect = [](boost::asio::any_io_executor strand, std::string url, std::vector<net::WsHeader> headers,
                        std::chrono::steady_clock::duration limit) {
    return net::connect_websocket(std::move(strand), std::move(url), std::move(headers), limit);
  };
  services.emit = [&app](std::string_view event, const nlohmann::json& payload) { app.emit(event, shell::Json(payload)); };
  services.reconnect_notice = [&app, state](SttChannel channel, bool reconnecting) {
    emit_stt_reconnect_notice(*state, app, channel, reconnecting);
  };
  services.capture_origin = [state] { return capture_timeline_origin(true, *state); };
  return services;
}

}  // namespace briva::transcription
