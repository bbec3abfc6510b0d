#include <cmath>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "logging/log.hpp"
#include "transcription/session_buffering.hpp"
#include "transcription/session_state.hpp"

namespace briva::transcription {

namespace {

using boost::asio::experimental::awaitable_operators::operator||;

// One stream's loop state beside the stream's own.
struct LoopContext {
  ToneShadowSession& session;
  RelayConnection& connection;
  RelayStream& stream;
  std::optional<net::WsIncoming> first_message;
  std::optional<SessionError> failure;  // ends the session

  Instant now() const { return session.services.stream_clock.now(); }
  // A sleep until `deadline` to race against the stream's other sources.
  shell::Task<void> sleep_until(Instant deadline) const {
    const auto left = deadline - now();
    return session.services.stream_clock.sleep_for(left > Instant::duration::zero() ? left : Instant::duration::zero());
  }
};

bool relay_ready(LoopContext& loop) { return loop.first_message || loop.connection.inbox().ready(); }

net::WsIncoming take_relay_message(LoopContext& loop) {
  if (loop.first_message) {
    auto message = std::move(*loop.first_message);
    loop.first_message.reset();
    return message;
  }
  if (auto message = loop.connection.inbox().try_recv()) return std::move(*message);
  return net::WsIncoming{net::WsIncoming::Kind::Ended, {}, 0, {}};
}

// Sends one message within the send limit while relay messages keep being
// handled; once a frame has ended the stream the send still completes.
shell::Task<SendOutcome> send_relay(LoopContext& loop, RelayConnection::Outgoing kind, std::string text,
                                    std::vector<std::uint8_t> bytes) {
  auto done = loop.connection.start_send(kind, std::move(text), std::move(bytes));
  const Instant limit = loop.now() + kRelaySendLimit;
  SendOutcome outcome;
  auto finish = [&](std::optional<Status> status) {
    if (!status) outcome.sent = err("STT WebSocket send failed: the send was dropped");
    else if (!*status) outcome.sent = err("STT WebSocket send failed: " + status->error());
    else outcome.sent = Status{};
  };
  for (;;) {
    if (done.ready()) {
      finish(done.wait());
      break;
    }
    if (!outcome.frame_reason && !loop.failure && relay_ready(loop)) {
      auto step = loop.stream.handle_relay_frame(take_relay_message(loop), loop.now());
      if (step.kind == RelayStep::Kind::Fail) loop.failure = SessionError::plain(step.text);
      if (step.kind == RelayStep::Kind::End) outcome.frame_reason = step.text;
      continue;
    }
    if (loop.now() >= limit) {
      loop.connection.abort();
      outcome.sent = err("STT WebSocket send timed out");
      break;
    }
    // The send's own result is taken from the race when it wins.
    auto sent = done.async_wait();
    auto waited = loop.sleep_until(limit);
    if (!outcome.frame_reason && !loop.failure) {
      auto message = loop.connection.inbox().async_ready();
      auto first = co_await (std::move(sent) || std::move(message) || std::move(waited));
      if (first.index() == 0) {
        finish(std::move(std::get<0>(first)));
        break;
      }
    } else {
      auto first = co_await (std::move(sent) || std::move(waited));
      if (first.index() == 0) {
        finish(std::move(std::get<0>(first)));
        break;
      }
    }
  }
  co_return outcome;
}

// The send as a buffered wait: the feed keeps being drained meanwhile; a
// full buffer ends the session (the send's outcome is then a failure).
shell::Task<SendOutcome> send_relay_buffered(LoopContext& loop, RelayConnection::Outgoing kind, std::string text,
                                             std::vector<std::uint8_t> bytes) {
  auto sending = send_relay(loop, kind, std::move(text), std::move(bytes));
  auto waited_wait = buffered_wait(loop.session, std::move(sending));
  auto waited = co_await std::move(waited_wait);
  if (!waited) {
    loop.failure = wrap_session_failure(loop.session, waited.error());
    co_return SendOutcome{err(waited.error()), std::nullopt};
  }
  co_return std::move(**waited);
}

// Waits until the pacing deadline while relay frames keep being handled;
// an end reason when one of them ends the stream.
shell::Task<std::optional<std::string>> pace_relay_stream(LoopContext& loop, Instant deadline) {
  for (;;) {
    if (loop.failure) co_return std::nullopt;
    if (relay_ready(loop)) {
      auto step = loop.stream.handle_relay_frame(take_relay_message(loop), loop.now());
      if (step.kind == RelayStep::Kind::Fail) loop.failure = SessionError::plain(step.text);
      if (step.kind == RelayStep::Kind::End) co_return step.text;
      continue;
    }
    if (loop.now() >= deadline) co_return std::nullopt;
    auto message = loop.connection.inbox().async_ready();
    auto waited = loop.sleep_until(deadline);
    co_await (std::move(message) || std::move(waited));
  }
}

// Audio item source: an end reason when the stream ends.
shell::Task<std::optional<std::string>> handle_audio_item(LoopContext& loop, NextItem next) {
  auto& stream = loop.stream;
  auto& session = loop.session;
  auto& item = next.item;
  if (!item) {
    log::info(kSessionLogTarget, "tone-shadow pipeline closed", {{"speaker", session.speaker()}});
    co_return std::string(end_reason::kPipelineClosed);
  }
  if (auto* watermark = std::get_if<audio::SttWatermark>(&*item)) {
    stream.watermark(std::move(*watermark));
    co_return std::nullopt;
  }
  if (std::holds_alternative<audio::SttFinalize>(*item)) {
    if (!stream.begin_mute_finalize(loop.now())) co_return stream.finalize_sent(std::nullopt, false);
    auto sending = send_relay_buffered(loop, RelayConnection::Outgoing::Text, std::string(kFinalizeMessage), {});
    auto outcome = co_await std::move(sending);
    co_return stream.finalize_sent(outcome, false);
  }
  auto& frame = std::get<audio::PcmFrame>(*item);
  // Replayed pre-stream frames go out unpaced; other backlog at twice real time.
  bool paced = next.from_backlog;
  if (session.replayed_remaining > 0) {
    --session.replayed_remaining;
    paced = false;
  }
  std::optional<CaptureOrigin> origin;
  if (stream.setup().timeline_declared && session.services.capture_origin) origin = session.services.capture_origin();
  auto message = stream.take_frame(frame, loop.now(), origin);
  if (!message) co_return std::nullopt;
  auto sending = send_relay_buffered(loop, RelayConnection::Outgoing::Binary, {}, std::move(*message));
  auto outcome = co_await std::move(sending);
  if (loop.failure) co_return std::nullopt;
  auto reason = stream.frame_sent(frame, outcome, loop.now(), session.inputs.feed.queued());
  if (!outcome.sent) {
    // A send that failed never delivered the whole message, so the relay
    // has none of it: it goes first on the next stream, with its own
    // capture offset, instead of being lost with this one. (A message that
    // left whole before the socket died cannot be told from one the relay
    // took, so it is not sent twice.) A failed send always ends the stream.
    push_front(session.pending_audio, audio::SttAudioItem(std::move(frame)));
    co_return reason;
  }
  if (reason) co_return reason;
  if (auto deadline = stream.pace(frame, paced, loop.now()); deadline && *deadline > loop.now()) {
    auto pacing = pace_relay_stream(loop, *deadline);
    auto waited_wait = buffered_wait(session, std::move(pacing));
    auto waited = co_await std::move(waited_wait);
    if (!waited) {
      loop.failure = wrap_session_failure(session, waited.error());
      co_return std::nullopt;
    }
    co_return std::move(**waited);
  }
  co_return std::nullopt;
}

}  // namespace

shell::Task<LoopEnd> stream_loop(ToneShadowSession& session, RelayConnection& connection, RelayStream& stream,
                                 std::optional<net::WsIncoming> first_message) {
  LoopContext loop{session, connection, stream, std::move(first_message), std::nullopt};
  enum Source { Stall, Audio, Housekeeping, Keepalive, Socket, kSources };
  for (;;) {
    const auto now = loop.now();
    const bool audio_ready = !session.pending_audio.empty() || session.inputs.feed.ready();
    const bool ready[kSources] = {now >= stream.next_stall_check(), audio_ready, now >= stream.next_housekeeping(),
                                  now >= stream.next_keepalive(), relay_ready(loop)};
    const int start = static_cast<int>(std::floor(session.services.random() * static_cast<double>(kSources))) % kSources;
    int chosen = -1;
    for (int i = 0; i < kSources && chosen < 0; ++i)
      if (ready[(start + i) % kSources]) chosen = (start + i) % kSources;

    std::optional<std::string> reason;
    switch (chosen) {
      case Stall: {
        stream.take_stall_tick(now);
        reason = stream.stall_check(now);
        break;
      }
      case Audio: {
        auto item = co_await next_audio_item(session);
        auto handling = handle_audio_item(loop, std::move(item));
        reason = co_await std::move(handling);
        break;
      }
      case Housekeeping: {
        stream.take_housekeeping_tick(now);
        const bool waiting = !session.pending_audio.empty() || session.inputs.feed.queued() > 0;
        auto chores = stream.housekeeping(now, waiting);
        if (chores.kind == Housekeeping::Kind::End) reason = chores.reason;
        if (chores.kind == Housekeeping::Kind::SendFinalize) {
          auto sending = send_relay_buffered(loop, RelayConnection::Outgoing::Text, std::string(kFinalizeMessage), {});
          auto outcome = co_await std::move(sending);
          if (!loop.failure) reason = stream.finalize_sent(outcome, true);
        }
        break;
      }
      case Keepalive: {
        stream.take_keepalive_tick(now);
        auto sending = send_relay_buffered(loop, RelayConnection::Outgoing::Ping, {}, {});
        auto outcome = co_await std::move(sending);
        if (!loop.failure) reason = stream.ping_sent(outcome);
        break;
      }
      case Socket: {
        auto step = stream.handle_relay_frame(take_relay_message(loop), now);
        if (step.kind == RelayStep::Kind::Fail) loop.failure = SessionError::plain(step.text);
        if (step.kind == RelayStep::Kind::End) reason = step.text;
        break;
      }
      default: {
        auto fed = session.inputs.feed.async_ready();
        auto relayed = connection.inbox().async_ready();
        auto ticked = loop.sleep_until(std::min({stream.next_stall_check(), stream.next_housekeeping(), stream.next_keepalive()}));
        co_await (std::move(fed) || std::move(relayed) || std::move(ticked));
        continue;
      }
    }
    if (loop.failure) co_return LoopEnd{{}, loop.failure};
    if (reason) co_return LoopEnd{*reason, std::nullopt};
  }
}

}  // namespace briva::transcription
