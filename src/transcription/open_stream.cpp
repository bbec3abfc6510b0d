/*
 * Opens one relay attempt for a session and turns it into a running stream. open_stream stores a
 * new attempt id in the session, asks for an access token, connects the socket and waits for the
 * first relay message. connect_stream comes after it, since it reads that attempt id along with
 * the readiness found, and it moves the held audio into the pending queue before building the
 * RelayStream. A failure of buffered_wait itself ends as Fatal, while transient token errors and
 * ordinary connect or read failures leave the outcome at its default kind.
 */
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "audio/mic_test_url.hpp"
#include "logging/log.hpp"
#include "transcription/relay_url.hpp"
#include "transcription/session_buffering.hpp"
#include "transcription/session_state.hpp"

namespace briva::transcription {

namespace {

using boost::asio::experimental::awaitable_operators::operator||;

// The upgrade's headers. Credentials go only where they may travel (TLS,
// or this machine); values that are not valid header values stay off.
std::vector<net::WsHeader> upgrade_headers(ToneShadowSession& session, const std::string& url,
                                           const std::optional<std::string>& token) {
  std::vector<net::WsHeader> headers;
  if (!audio::credentials_may_travel_to(url)) {
    // The flag lives in the session, so repeated attempts log this warning once.
    if (!session.credentials_withheld_logged) {
      session.credentials_withheld_logged = true;
      log::warn(kSessionLogTarget, "tone-shadow relay address is plain ws:// to another machine; credentials withheld",
                {{"speaker", session.speaker()}});
    }
    // The list is empty, not an error: the connect still goes ahead, just without credentials.
    return headers;
  }
  if (session.app_secret && audio::valid_header_value(*session.app_secret))
    headers.push_back({"X-App-Secret", *session.app_secret});
  if (token) {
    // The check covers the whole value with its prefix, so a token that cannot stand in a header
    // leaves Authorization out instead of failing the attempt.
    std::string bearer = "Bearer " + *token;
    if (audio::valid_header_value(bearer)) headers.push_back({"Authorization", std::move(bearer)});
  }
  return headers;
}

// The first relay message within `limit`, or none when the time ran out.
shell::Task<std::optional<net::WsIncoming>> first_relay_message(RelayConnection& connection, std::chrono::milliseconds limit) {
  boost::asio::steady_timer timer(connection.strand(), limit);
  // A message already queued skips the wait altogether.
  if (!connection.inbox().ready()) {
    auto message = connection.inbox().async_ready();
    auto waited = timer.async_wait(boost::asio::use_awaitable);
    // Whichever finishes first cancels the other. The result is dropped, because the inbox itself
    // is asked again below.
    co_await (std::move(message) || std::move(waited));
  }
  // An inbox that is still not ready means the timer won.
  if (!connection.inbox().ready()) co_return std::nullopt;
  // Ready with nothing to take is reported as Ended, so the caller gives up this attempt instead
  // of going on as it does after a timeout.
  if (auto incoming = connection.inbox().try_recv()) co_return incoming;
  co_return net::WsIncoming{net::WsIncoming::Kind::Ended, {}, 0, {}};
}

}  // namespace

shell::Task<OpenOutcome> open_stream(ToneShadowSession& session) {
  const SttChannel channel = session.inputs.channel;
  const std::string speaker = session.speaker();
  // Looks for the first voiced frame among the held ones. The flag is set only when one is found,
  // so a later attempt searches again if these were all quiet.
  if (!session.progress.first_voiced_logged) {
    for (const auto& frame : session.prestream_frames) {
      if (!frame_is_voiced(frame, session.resume_peak)) continue;
      session.progress.first_voiced_logged = true;
      log::info(kSessionLogTarget, "stt_phase first_voiced_pcm", {{"speaker", speaker}, {"since_capture_ms", session.since_start_ms()}});
      break;
    }
  }
  log::info(kSessionLogTarget, "tone-shadow opening provider on first audio chunk", {{"speaker", speaker}});

  // Every call gets a new id. It is kept in the session because the URL, the readiness check and
  // later connect_stream must all use the same one.
  session.attempt_id = new_attempt_id(session.services.random_bytes);
  const std::string url = relay_attempt_url(session.relay_url_base, session.attempt_id, session.generation_id, session.replay_of);
  const auto open_started_at = Clock::now();

  OpenOutcome outcome;
  // Moves the outcome out, so its result has to be returned at once and outcome not used
  // afterwards.
  auto buffer_failure = [&](std::string error) {
    outcome.kind = OpenOutcome::Kind::Fatal;
    outcome.error = wrap_session_failure(session, std::move(error));
    return std::move(outcome);
  };
  // Signed out (or a session the realm refused): the relay decides without
  // `Authorization`. A transient failure is retried like a failed connect:
  // going unauthenticated would only earn a 401 that ends the session.
  std::optional<std::string> token;
  auto asking = session.services.access_token();
  auto answer_wait = buffered_wait(session, std::move(asking));
  auto answer = co_await std::move(answer_wait);
  // Two results are nested here: the outer one is buffered_wait's own, the inner one is the token
  // service's answer. Only the outer failure ends the session at this point.
  if (!answer) co_return buffer_failure(answer.error());
  if (**answer) {
    token = (*answer)->value();
  } else if ((*answer)->failure().transient()) {
    log::warn(kSessionLogTarget, "tone-shadow access token unavailable; retrying",
              {{"speaker", speaker}, {"error", (*answer)->failure().message}});
    // The phase is logged on this path too, as the code below is not reached.
    log_recovery_phase(channel, "auth", Clock::now() - open_started_at);
    // A default outcome, the same as the other retryable failures return. A token failure that is
    // not transient falls through instead, with token left empty.
    co_return OpenOutcome{};
  }

  auto headers = upgrade_headers(session, url, token);
  log_recovery_phase(channel, "auth", Clock::now() - open_started_at);
  const auto connect_started_at = Clock::now();
  auto connecting = session.services.connect(session.strand, url, std::move(headers), session.services.connect_limit);
  auto waited_wait = buffered_wait(session, std::move(connecting));
  auto waited = co_await std::move(waited_wait);
  // Logged before the results are looked at, so failed connects are timed as well.
  log_recovery_phase(channel, "connect", Clock::now() - connect_started_at);
  if (!waited) co_return buffer_failure(waited.error());
  auto connected = std::move(**waited);
  if (!connected) {
    if (connected.failure.timed_out) {
      log::warn(kSessionLogTarget, "tone-shadow selected transport connect timed out", {{"speaker", speaker}});
      log_failure_reason(channel, end_reason::kConnectTimeout);
      co_return outcome;
    }
    log::warn(kSessionLogTarget, "tone-shadow selected transport connect failed", {{"speaker", speaker}, {"error", connected.failure.message}});
    log_failure_reason(channel, end_reason::kConnectError);
    // Only a refusal that this check calls fatal ends the session; other connect errors return the
    // untouched outcome.
    if (upgrade_refusal_is_fatal(connected.failure)) {
      outcome.kind = OpenOutcome::Kind::Fatal;
      outcome.error = SessionError::plain(std::string(kTransportRejected));
    }
    co_return outcome;
  }

  OpenedStream opened;
  // Taken after the connect but before the readiness wait, so it can be earlier than the
  // connected_at set in connect_stream by up to the whole wait.
  opened.opened_at = session.services.stream_clock.now();
  // The connection now belongs to opened. Any return below that does not hand opened over destroys
  // it, and its destructor aborts the socket.
  opened.connection = std::make_unique<RelayConnection>(session.strand, connected.socket);
  const auto ready_started_at = Clock::now();
  auto reading = first_relay_message(*opened.connection, session.services.ready_limit);
  auto read_wait = buffered_wait(session, std::move(reading));
  auto read = co_await std::move(read_wait);
  log_recovery_phase(channel, "ready", Clock::now() - ready_started_at);
  if (!read) co_return buffer_failure(read.error());
  auto first = std::move(**read);
  // Silence is not a failure: the reason is logged, readiness keeps its default values and the
  // stream still opens.
  if (!first) {
    log::warn(kSessionLogTarget, "relay did not send provider-ready; continuing for backend rollback compatibility", {{"speaker", speaker}});
    log_failure_reason(channel, end_reason::kReadyTimeout);
  } else if (first->kind == net::WsIncoming::Kind::Closed) {
    log_failure_reason(channel, end_reason::kServerClose);
    // A close code of 0 is left retryable whatever the reason text says; any other code is judged
    // together with its reason.
    if (first->close_code != 0 && !relay_close_is_retryable(first->close_code, first->close_reason)) {
      outcome.kind = OpenOutcome::Kind::Fatal;
      outcome.error = SessionError::plain(std::string(kRelayRejected));
    }
    co_return outcome;
  } else if (first->kind == net::WsIncoming::Kind::Ended) {
    log_failure_reason(channel, end_reason::kServerClose);
    co_return outcome;
  } else if (first->kind == net::WsIncoming::Kind::Failed) {
    log::warn(kSessionLogTarget, "STT relay readiness failed", {{"speaker", speaker}, {"error", first->data}});
    log_failure_reason(channel, end_reason::kRecvErr);
    co_return outcome;
  } else {
    // The message has been taken out of the inbox and is not put back, so whatever it says about
    // readiness must be kept here.
    opened.readiness = read_readiness(*first, session.attempt_id);
  }
  outcome.kind = OpenOutcome::Kind::Connected;
  outcome.opened = std::move(opened);
  co_return outcome;
}

// Does the session's bookkeeping for a newly opened attempt, then builds its stream. The held
// frames are moved out of the session, so a second call for the same attempt would find none.
std::unique_ptr<RelayStream> connect_stream(ToneShadowSession& session, const OpenedStream& opened) {
  const SttChannel channel = session.inputs.channel;
  const Instant now = session.services.stream_clock.now();
  // The startup record survives only a replay in progress; after a stall
  // recovery the timer runs again until the first tokens.
  auto& progress = session.progress;
  if (!session.replay_of) {
    progress.startup_record.clear();
    progress.startup_record.overflowed = false;
    progress.stall_since.reset();
  }
  // Has to come after the reset above, which would otherwise clear the timer just started.
  if (progress.stall_recovered && !progress.tokens_seen) progress.stall_since = now;
  if (session.services.reconnect_notice) session.services.reconnect_notice(channel, session.progress.reconnect_notice);
  // Raised before the log line and the setup, so both carry this stream's own number.
  session.session_seq += 1;
  // Sets this channel's bit and leaves the bits of other channels as they are.
  if (session.inputs.stt_ready) session.inputs.stt_ready->fetch_or(channel_bit(channel));
  if (!session.relay_open_logged) {
    session.relay_open_logged = true;
    log::info(kSessionLogTarget, "stt_phase provider_ws_open", {{"speaker", session.speaker()}, {"since_capture_ms", session.since_start_ms()}});
  }
  log::info(kSessionLogTarget, "tone-shadow connected", {{"speaker", session.speaker()}, {"session_seq", session.session_seq}});

  // The audio held while no stream was open goes first, in capture order.
  for (auto it = session.prestream_frames.rbegin(); it != session.prestream_frames.rend(); ++it)
    push_front(session.pending_audio, std::move(*it));
  // The count must be read before the clear; the frames moved from still count. With A and B held
  // and C already pending, going backwards puts B and then A in front, giving A, B, C and a count
  // of 2.
  session.replayed_remaining = session.prestream_frames.size();
  session.prestream_frames.clear();

  StreamSetup setup;
  setup.channel = channel;
  setup.session_seq = session.session_seq;
  setup.attempt_id = session.attempt_id;
  setup.timeline_declared = opened.readiness.timeline_declared;
  setup.timeline_frames_intact = opened.readiness.timeline_frames_intact;
  setup.receipts_enabled = opened.readiness.receipts_enabled;
  setup.failsafe = session.failsafe;
  setup.resume_peak = session.resume_peak;
  // The time of this call, after the readiness wait, whereas opened_at dates from before it.
  setup.connected_at = now;
  setup.opened_at = opened.opened_at;
  StreamDeps deps;
  deps.journal = session.journal;
  deps.emit = session.services.emit;
  // The notice function and the channel are copied into the callback, so it does not reach back
  // into the session. An empty notice is checked at each call.
  deps.reconnect_notice = [notice = session.services.reconnect_notice, channel](bool reconnecting) {
    if (notice) notice(channel, reconnecting);
  };
  return std::make_unique<RelayStream>(std::move(setup), session.progress, std::move(deps));
}

}  // namespace briva::transcription
