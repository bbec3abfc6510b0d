/*
 * Runs a session body as a task on its own strand and carries its end to the handle through a
 * one-shot channel. A returned result and an escaped exception arrive as different alternatives of
 * SttSessionEnd, so a clean end cannot be mistaken for a crash. The handle and the spawning code
 * share one Core, which holds the strand, the cancellation signal and the receiving end. The error
 * helpers build and wrap the typed errors that a body returns.
 */
#include "meeting/stt_session.hpp"

#include "platform/shell/join_handle.hpp"

#include <exception>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace briva::meeting {

std::string SttSessionError::full_text() const {
  std::string text = message;
  for (const auto& cause : causes) text += ": " + cause;
  return text;
}

SttSessionError stt_service_failure(bool text_persisted) {
  return SttSessionError{std::string(kSttServiceFailureText), {}, SttServiceFailure{text_persisted}};
}

SttSessionError stt_reconnect_buffer_failure(std::string message, bool text_persisted) {
  return SttSessionError{message, {}, SttReconnectBufferFailure{message, text_persisted}};
}

SttSessionError plain_stt_error(std::string message) { return SttSessionError{std::move(message), {}, std::monostate{}}; }

// The old message goes to the front of the causes, which keeps them outer first: wrapping "a" as
// "b" and then as "c" gives the message "c", the causes "b", "a" and the full text "c: b: a".
SttSessionError wrap_stt_error(SttSessionError inner, std::string context) {
  inner.causes.insert(inner.causes.begin(), std::move(inner.message));
  inner.message = std::move(context);
  return inner;
}

struct SttSessionHandle::Core {
  explicit Core(boost::asio::any_io_executor on) : strand(std::move(on)) {}
  boost::asio::any_io_executor strand;
  boost::asio::cancellation_signal cancel;
  // Optional because the receiver is made after the Core. spawn_stt_session fills it before it
  // builds the handle, so the handle's methods use it unchecked.
  std::optional<OneShotReceiver<SttSessionEnd>> end;
};

SttSessionHandle::SttSessionHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}

bool SttSessionHandle::finished() const { return core_->end->ready(); }

shell::Task<void> SttSessionHandle::async_finished() const {
  // The local copy keeps the Core alive while this waits, even if the handle is destroyed
  // meanwhile.
  auto core = core_;
  co_await core->end->async_ready();
}

SttSessionEnd SttSessionHandle::take_end() {
  auto end = core_->end->wait();
  // No value means the sender went away without sending, which is reported as a task failure. The
  // end is moved out, so it can be taken once.
  if (!end) return SttSessionTaskFailed{"session task vanished"};
  return std::move(*end);
}

void SttSessionHandle::cancel() {
  // The signal belongs to the session's strand, like every step of its task.
  boost::asio::post(core_->strand, [core = core_] { core->cancel.emit(boost::asio::cancellation_type::terminal); });
}


SttSessionHandle spawn_stt_session(boost::asio::any_io_executor executor, shell::Task<SttSessionResult> body) {
  auto core = std::make_shared<SttSessionHandle::Core>(boost::asio::make_strand(executor));
  auto [end_tx, end_rx] = make_oneshot<SttSessionEnd>();
  core->end.emplace(std::move(end_rx));
  auto sender = std::make_shared<OneShotSender<SttSessionEnd>>(std::move(end_tx));
  auto on_end = [sender](std::exception_ptr error, SttSessionResult result) {
    // The error must be tested first: beside an exception the result is only a default, and an
    // empty result would read as a clean end.
    if (error) {
      sender->send(SttSessionTaskFailed{shell::detail::exception_text(error)});
    } else {
      sender->send(SttSessionEnd(std::move(result)));
    }
  };
  boost::asio::co_spawn(core->strand, std::move(body), boost::asio::bind_cancellation_slot(core->cancel.slot(), std::move(on_end)));
  return SttSessionHandle(core);
}

}  // namespace briva::meeting
