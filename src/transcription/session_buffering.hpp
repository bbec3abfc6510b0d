#pragma once
// The session's buffered waits: while it awaits a token, a connect, the
// readiness frame, a send, a pacing wait, a drain, a receipt recovery or a
// back-off, the channel's feed keeps being drained into the reconnect
// buffer, so no audio is lost and a full buffer ends the session.
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "transcription/audio_buffer.hpp"
#include "transcription/session_state.hpp"

namespace briva::transcription {

// Moves every arriving feed item into `side` until a push is refused (the
// buffer text) or, with `end_returns`, the feed ends (none); without it a
// feed that ended just stops the pushing.
shell::Task<std::optional<std::string>> pump_feed(Receiver<audio::SttAudioItem>& feed, AudioBuffer& side, bool end_returns,
                                                  boost::asio::any_io_executor strand);

// The operation's value in a box of its own: the awaitable operators
// would flatten a variant value into the race's variant.
template <class T>
struct Waited {
  T value;
};
template <class T>
shell::Task<Waited<T>> boxed(shell::Task<T> operation) {
  // Named first: g++ 12 destroys a temporary inside co_await twice.
  T value = co_await std::move(operation);
  co_return Waited<T>{std::move(value)};
}

// The operation's value, or the buffer failure text. `end_returns`: the
// feed's end also ends the wait (the back-off's rule), giving none.
template <class T>
shell::Task<Result<std::optional<T>>> buffered_wait(ToneShadowSession& session, shell::Task<T> operation, bool end_returns = false) {
  using boost::asio::experimental::awaitable_operators::operator||;
  auto taken = take_pending(session.pending_audio, frames_bytes(session.prestream_frames));
  if (!taken) co_return err(taken.error());
  AudioBuffer side = std::move(*taken);
  auto pump = pump_feed(session.inputs.feed, side, end_returns, session.strand);
  auto waited = boxed(std::move(operation));
  std::optional<T> value;
  std::optional<std::string> refused;
  // The two are polled in random order.
  if (session.services.random() < 0.5) {
    auto first = co_await (std::move(waited) || std::move(pump));
    if (first.index() == 0) value = std::move(std::get<0>(first).value);
    else refused = std::move(std::get<1>(first));
  } else {
    auto first = co_await (std::move(pump) || std::move(waited));
    if (first.index() == 1) value = std::move(std::get<1>(first).value);
    else refused = std::move(std::get<0>(first));
  }
  append_pending(session.pending_audio, std::move(side));
  if (refused) co_return err(std::move(*refused));
  co_return value;
}

// The buffer texts as a SttReconnectBufferFailure; anything else plain.
SessionError wrap_buffer_failure(std::string error, bool text_persisted);
// With the session's own text_persisted: nothing left unconfirmed.
SessionError wrap_session_failure(const ToneShadowSession& session, std::string error);

// The back-off between attempts: the reconnect notice, one more reconnect
// after the capture stopped (a second one fails), then a buffered sleep
// that the feed's end cuts short. An error text when it fails.
shell::Task<std::optional<std::string>> backoff_sleep(ToneShadowSession& session, std::chrono::nanoseconds delay);

// The jittered back-off, then the doubling: an error ends the session.
shell::Task<std::optional<SessionError>> back_off(ToneShadowSession& session);

}  // namespace briva::transcription
