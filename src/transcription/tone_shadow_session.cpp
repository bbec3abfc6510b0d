/*
 * Runs one channel's transcription session from the first captured audio to its final result.
 * Audio is buffered until a transport and a meeting id are known, then the journal, relay address
 * and settings are put in place. From there a loop waits for audio, opens a stream, runs it until
 * it ends, and lets the end decision choose between another round and a result. All steps share
 * one ToneShadowSession, whose backlog, held frames and progress carry over from stream to stream.
 * The last function wires the session's services to the app.
 */
#include "transcription/tone_shadow_session.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "account/backend_config.hpp"
#include "history/app_recovery_registry.hpp"
#include "logging/log.hpp"
#include "transcription/prestream.hpp"
#include "transcription/backend_requests.hpp"
#include "transcription/receipt_recovery.hpp"
#include "transcription/reconnect_notice.hpp"
#include "transcription/relay_url.hpp"
#include "transcription/session_buffering.hpp"
#include "transcription/session_state.hpp"
#include "transcription/stream_end.hpp"

namespace briva::transcription {

namespace {

// Bounds the close after a loop error, the one end of a stream here that does not go through
// end_stream.
constexpr std::chrono::seconds kToneShadowSessionCloseLimit{1};

enum class WaitingStep { Open, Finish };

// Waiting (and sleeping) until there is audio to send or the feed ends.
shell::Task<WaitingStep> wait_for_audio(ToneShadowSession& session) {
  for (;;) {
    auto next = co_await next_audio_item(session);
    // No item means the backlog is empty and the feed has ended. Held frames with any non-zero
    // byte still get a stream of their own, while pure digital silence is not worth opening one
    // for.
    if (!next.item) {
      if (holds_nonzero_byte(session.prestream_frames)) {
        session.sleeping = false;
        co_return WaitingStep::Open;
      }
      co_return WaitingStep::Finish;
    }
    auto& item = *next.item;
    if (auto* watermark = std::get_if<audio::SttWatermark>(&item)) {
      // A watermark that arrives while sound is being held must not be acknowledged before that
      // sound is sent. It goes back to the front of the backlog and the session wakes, so the
      // coming stream deals with it. With nothing but silence held it is acknowledged right here,
      // so its sender is not left waiting.
      if (session.sleeping && holds_nonzero_byte(session.prestream_frames)) {
        push_front(session.pending_audio, std::move(item));
        session.sleeping = false;
        co_return WaitingStep::Open;
      }
      watermark->ack.send(std::monostate{});
      continue;
    }
    // With no stream open there is nothing to finalize, so the request is dropped.
    if (std::holds_alternative<audio::SttFinalize>(item)) continue;
    auto& frame = std::get<audio::PcmFrame>(item);
    if (frame.pcm.empty()) continue;
    // A session that is awake opens on any non-empty frame; a sleeping one needs a frame that
    // passes the wake test against resume_peak.
    const bool wakes = !session.sleeping || wakes_session(frame, session.inputs.channel, session.resume_peak);
    // The frame is held before the result of the wake test is acted on, so the frame that wakes
    // the session is kept along with those before it. Trimming happens only while the session
    // stays asleep.
    session.prestream_frames.push_back(std::move(frame));
    if (wakes) {
      session.sleeping = false;
      co_return WaitingStep::Open;
    }
    trim_prestream(session.prestream_frames);
  }
}

// The feed ended with nothing left to send: every attempt accounted for.
shell::Task<SessionResult> finish_session(ToneShadowSession& session, bool log_closed) {
  // Confirming may settle attempts that are still open, so the check for unconfirmed ones has to
  // come after it. Any that remain turn the finish into an error.
  auto confirming = confirm_stt_attempts(session.unconfirmed_attempts,
                                         ReceiptRequests{session.services.backend_base_url(), session.services.fetch_receipt,
                                                         session.services.clock});
  co_await std::move(confirming);
  if (session.unconfirmed()) co_return SessionError::plain(std::string(kUnacknowledgedStream));
  if (log_closed) log::info(kSessionLogTarget, "tone-shadow pipeline closed before new audio", {{"speaker", session.speaker()}});
  co_return std::nullopt;
}

// After an initial-token stall whose attempt produced nothing: the startup
// audio goes again, first, and is not recorded a second time.
void replay_startup(ToneShadowSession& session, const RelayStream& stream) {
  session.progress.replay_skip_bytes = replay_to_front(session.pending_audio, copy_startup_record(session.progress.startup_record));
  // The next attempt names the one it repeats only when that one had receipts enabled; otherwise
  // an id left from an earlier stall is cleared.
  if (stream.setup().receipts_enabled) session.replay_of = stream.setup().attempt_id;
  else session.replay_of.reset();
}

// The session loop proper, from Waiting on.
shell::Task<SessionResult> run_streams(ToneShadowSession& session) {
  for (;;) {
    if (co_await wait_for_audio(session) == WaitingStep::Finish) {
      auto finishing = finish_session(session, true);
      co_return co_await std::move(finishing);
    }
    // Opening: a failed attempt backs off and tries again with a new id.
    std::optional<OpenedStream> opened;
    while (!opened) {
      auto outcome = co_await open_stream(session);
      if (outcome.kind == OpenOutcome::Kind::Fatal) co_return outcome.error;
      if (outcome.kind == OpenOutcome::Kind::Connected) {
        opened = std::move(outcome.opened);
        break;
      }
      // An error from the back-off ends the session; without one the loop tries to open again.
      if (auto failed = co_await back_off(session)) co_return failed;
    }
    auto stream = connect_stream(session, *opened);
    // Moved out only after connect_stream has used the opened stream. The loop handles this
    // message ahead of anything in the inbox, which keeps the relay's messages in order.
    auto first = std::move(opened->readiness.first_message);
    auto streaming = stream_loop(session, *opened->connection, *stream, std::move(first));
    auto end = co_await std::move(streaming);
    // The loop's own error skips end_stream, so nothing is drained or retried: waiters are dropped
    // and the socket is closed here before the error is returned.
    if (end.error) {
      stream->drop_waiters();
      co_await opened->connection->close(kToneShadowSessionCloseLimit);
      co_return end.error;
    }
    auto ending = end_stream(session, *opened->connection, *stream, end.reason);
    auto decision = co_await std::move(ending);
    switch (decision.step) {
      case NextStep::ConfirmThenFinish: {
        auto finishing = finish_session(session, false);
        co_return co_await std::move(finishing);
      }
      case NextStep::Failed:
        co_return decision.error;
      case NextStep::Sleep:
        session.sleeping = true;
        // The next wake starts from the initial delay again instead of one grown by earlier
        // failures.
        session.progress.backoff = kInitialBackoff;
        break;
      case NextStep::ReconnectAtOnce:
        // This attempt did produce transcript, so it counts as progress, the reconnect notice is
        // taken down and no replay is announced. The next round starts without a back-off.
        session.progress.first_tokens_seen();
        if (session.services.reconnect_notice) session.services.reconnect_notice(session.inputs.channel, false);
        session.replay_of.reset();
        break;
      case NextStep::ReplayStartup:
        replay_startup(session, *stream);
        break;
      case NextStep::Reconnect:
        if (auto failed = co_await back_off(session)) co_return failed;
        break;
    }
  }
}

// Starts the session proper once the transport is published.
shell::Task<SessionResult> start_session(ToneShadowSession& session) {
  // Needs session.meeting_id to be set already, since both the journal and the relay address are
  // made from it. A failure in either ends the session before a stream is opened.
  const SttChannel channel = session.inputs.channel;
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
  // The zero point for since_start_ms, so the time spent waiting for the transport is not counted.
  session.progress.started_at = session.services.stream_clock.now();
  log::info(kSessionLogTarget, "stt_phase channel_start", {{"speaker", session.speaker()}, {"mode", "relay"}});
  auto running = run_streams(session);
  co_return co_await std::move(running);
}

// Whether the transport was published (true) or withdrawn (false), as one
// task the startup buffer races against the feed.
shell::Task<bool> transport_published(audio::SttTransportReceiver transport) {
  auto value = co_await transport.async_recv();
  co_return value.has_value();
}

// Takes the callable by value so that its captures live in this coroutine's frame for as long as
// the wait lasts.
shell::Task<std::optional<std::string>> relay_meeting(std::function<shell::Task<std::optional<std::string>>()> await_meeting) {
  auto waiting = await_meeting();
  co_return co_await std::move(waiting);
}

}  // namespace

// Whole milliseconds, rounded down, and 0 if the clock reads at or before the start.
std::uint64_t ToneShadowSession::since_start_ms() const {
  const auto since = services.stream_clock.now() - progress.started_at;
  return since.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

shell::Task<NextItem> next_audio_item(ToneShadowSession& session) {
  // The backlog goes before the feed because its audio is older. The flag marks such items so that
  // the stream loop can send them faster than real time. As the feed is read only once the backlog
  // is empty, feed_ended is never set while backlog is left.
  if (auto item = pop_front(session.pending_audio)) co_return NextItem{std::move(item), true};
  auto item = co_await session.inputs.feed.async_recv();
  if (!item) session.feed_ended = true;
  co_return NextItem{std::move(item), false};
}

// Clamped before narrowing: 40,000 becomes 32,767, where a bare cast would wrap to -25,536.
std::int16_t clamp_resume_peak(std::uint64_t value) { return static_cast<std::int16_t>(std::min<std::uint64_t>(value, 32'767)); }

std::int16_t resume_peak_from_env() { return clamp_resume_peak(env_u64_or("SONIOX_RESUME_PEAK", 600)); }

shell::Task<SessionResult> run_tone_shadow_session(SessionInputs inputs, SessionServices services) {
  auto running = buffer_stt_startup_audio(std::move(inputs), std::move(services));
  co_return co_await std::move(running);
}

shell::Task<SessionResult> buffer_stt_startup_audio(SessionInputs inputs, SessionServices services) {
  using boost::asio::experimental::awaitable_operators::operator||;
  // Named before use: g++ 12 destroys temporaries inside a co_await
  // expression twice, so no call with by-value arguments is awaited inline.
  auto strand = co_await boost::asio::this_coro::executor;
  // Lives in this coroutine's frame until the session's result is returned; the later steps all
  // work on it by reference.
  ToneShadowSession session{std::move(inputs), std::move(services), std::move(strand)};

  // The audio that comes before the meeting is bound is held, not lost.
  AudioBuffer startup;
  std::optional<std::string> startup_refused;
  bool published = false;
  std::optional<std::string> meeting;
  auto pump = pump_feed(session.inputs.feed, startup, false, session.strand);
  if (session.inputs.stt_transport) {
    auto transport = transport_published(*session.inputs.stt_transport);
    // The operator cancels the losing side and waits for it to stop, so the pump no longer writes
    // to the startup buffer once this line is done. If the pump wins, its refusal text is what
    // ends the session.
    auto first = co_await (std::move(transport) || std::move(pump));
    if (first.index() == 0) published = std::get<0>(first);
    else startup_refused = std::get<1>(first);
    if (published && session.inputs.meeting_id_cell) meeting = session.inputs.meeting_id_cell->get();
  } else if (session.inputs.await_relay_meeting) {
    auto waiting = relay_meeting(session.inputs.await_relay_meeting);
    auto first = co_await (std::move(waiting) || std::move(pump));
    if (first.index() == 0) {
      meeting = std::move(std::get<0>(first));
      // A missing meeting id counts as a withdrawn transport here, while on the branch above an
      // empty cell leads to the transport-before-bind error.
      published = meeting.has_value();
    } else {
      startup_refused = std::get<1>(first);
    }
  }
  if (startup_refused)
    co_return SessionError{SessionError::Kind::ReconnectBufferFailure, std::string(kStartupBufferFull), true};
  // Also the result when the session was given neither a transport nor a way to wait for a
  // meeting.
  if (!published) co_return SessionError::plain(std::string(kTransportWithdrawn));
  // The length is logged at 32 bytes per millisecond, so 64,000 buffered bytes show as 2,000.
  log::info(kSessionLogTarget, "tone-shadow transport attached to local startup audio",
            {{"speaker", session.speaker()}, {"buffered_audio_ms", startup.bytes / 32}});
  if (!meeting) co_return SessionError::plain(std::string(kTransportBeforeBind));
  session.meeting_id = *meeting;
  // The startup audio becomes the backlog, so it is read before anything newer in the feed.
  session.pending_audio = std::move(startup);
  auto starting = start_session(session);
  co_return co_await std::move(starting);
}

// The callbacks hold the app by reference, so it must outlive the services and the session using
// them. The state is shared and kept alive by the callbacks that capture it.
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
  AccessTokenSource token = [&app]() { return account::ensure_access_token(app); };
  // The app secret is read anew on each fetch, not once when the services are built.
  services.fetch_receipt = [token](std::string url, std::chrono::milliseconds limit) {
    return fetch_attempt_receipt(net::http_client(), token, account::app_secret(), std::move(url), limit);
  };
  services.report_usage = [&app, token](UsageReport report) {
    // Runs detached on the app's executor, so the session neither waits for the report nor learns
    // whether it succeeded.
    boost::asio::co_spawn(app.executor(), report_stt_usage(net::http_client(), token, std::move(report)), boost::asio::detached);
  };
  return services;
}

}  // namespace briva::transcription
