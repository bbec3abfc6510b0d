/*
 * Keeps the feed moving while the session waits, and gives failed waits their error kind. back_off
 * draws a jittered delay and hands it to backoff_sleep, which runs the sleep through
 * buffered_wait; there it races pump_feed, so a refused push ends the wait early. The base delay
 * lives in session.progress.backoff and grows only after a sleep that did not fail.
 */
#include "transcription/session_buffering.hpp"

#include <boost/asio/this_coro.hpp>

namespace briva::transcription {

shell::Task<std::optional<std::string>> pump_feed(Receiver<audio::SttAudioItem>& feed, AudioBuffer& side, bool end_returns,
                                                  boost::asio::any_io_executor strand) {
  // The race's winner cancels this pump once; an item taken just then is
  // kept, and the pump must not start another wait afterwards.
  auto state = co_await boost::asio::this_coro::cancellation_state;
  for (;;) {
    if (state.cancelled() != boost::asio::cancellation_type::none) co_return std::nullopt;
    auto item = co_await feed.async_recv();
    if (!item) {
      // Returning ends the race in the back-off's favour of stopping; in the other waits a return
      // would cancel an operation that still has to finish.
      if (end_returns) co_return std::nullopt;
      // Nothing more will come: wait until the operation wins the race.
      boost::asio::steady_timer never(strand, boost::asio::steady_timer::time_point::max());
      co_await never.async_wait(boost::asio::use_awaitable);
      co_return std::nullopt;
    }
    if (!push_pending(side, std::move(*item))) co_return std::string(kReconnectBufferFull);
  }
}

SessionError wrap_buffer_failure(std::string error, bool text_persisted) {
  // The texts are compared whole, so they must arrive here unaltered: with a prefix added they
  // would become a plain error without text_persisted.
  if (error == kReconnectBufferFull || error == kFinalReconnectFailed)
    return SessionError{SessionError::Kind::ReconnectBufferFailure, std::move(error), text_persisted};
  return SessionError::plain(std::move(error));
}

SessionError wrap_session_failure(const ToneShadowSession& session, std::string error) {
  return wrap_buffer_failure(std::move(error), !session.unconfirmed());
}

namespace {
// The bool carries no information. buffered_wait keeps the operation's value in a std::optional,
// which cannot hold void.
shell::Task<bool> sleep_task(meeting::TaskClock clock, std::chrono::nanoseconds delay) {
  auto sleeping = clock.sleep_for(delay);
  co_await std::move(sleeping);
  co_return true;
}
}  // namespace

shell::Task<std::optional<std::string>> backoff_sleep(ToneShadowSession& session, std::chrono::nanoseconds delay) {
  if (session.services.reconnect_notice) session.services.reconnect_notice(session.inputs.channel, true);
  if (session.capture_stopped()) {
    if (session.final_reconnect_used) co_return std::string(kFinalReconnectFailed);
    session.final_reconnect_used = true;
  }
  auto timer = sleep_task(session.services.clock, delay);
  auto waited_wait = buffered_wait(session, std::move(timer), true);
  auto waited = co_await std::move(waited_wait);
  // A sleep cut short by the feed's end is a success without a value, so only a refused push
  // counts as an error here.
  if (!waited) co_return waited.error();
  co_return std::nullopt;
}

shell::Task<std::optional<SessionError>> back_off(ToneShadowSession& session) {
  const auto delay = jittered_backoff(session.progress.backoff, session.services.random);
  auto sleeping = backoff_sleep(session, delay);
  auto failed = co_await std::move(sleeping);
  if (failed) co_return wrap_session_failure(session, std::move(*failed));
  // The next delay grows from the stored value, not from the jittered one, so the random part does
  // not build up over attempts.
  session.progress.backoff = next_backoff(session.progress.backoff);
  co_return std::nullopt;
}

}  // namespace briva::transcription
