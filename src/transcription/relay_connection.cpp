/*
 * Runs a relay socket through detached coroutines on one strand. The constructor starts a reader
 * that passes messages to the inbox until the socket ends, and start_send and close each start a
 * coroutine that reports through a one-shot channel. These coroutines share ownership of the
 * socket, so it outlives the connection object while they run; the destructor's abort is what ends
 * them.
 */
#include "transcription/relay_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace briva::transcription {

namespace {

// Free coroutines with their state as parameters: a coroutine lambda's
// captures would be destroyed twice by g++ 12 when co_spawn moves it.
shell::Task<void> read_socket(std::shared_ptr<net::WebSocketClient> socket, Sender<net::WsIncoming> out) {
  for (;;) {
    net::WsIncoming incoming = co_await socket->receive();
    // Worked out before the message is moved into the channel below. The closing message itself is
    // still delivered.
    const bool last = incoming.kind == net::WsIncoming::Kind::Closed || incoming.kind == net::WsIncoming::Kind::Failed ||
                      incoming.kind == net::WsIncoming::Kind::Ended;
    if (out.try_send(std::move(incoming)) || last) co_return;
  }
}

// Takes the text and bytes by value, so the caller's buffers need not live until the send ends;
// only the one matching the kind is used.
shell::Task<void> send_one(std::shared_ptr<net::WebSocketClient> socket, RelayConnection::Outgoing kind, std::string text,
                           std::vector<std::uint8_t> bytes, OneShotSender<Status> done) {
  Status status;
  switch (kind) {
    case RelayConnection::Outgoing::Text: {
      auto sending = socket->send_text(std::move(text));
      status = co_await std::move(sending);
      break;
    }
    case RelayConnection::Outgoing::Binary: {
      auto sending = socket->send_binary(std::move(bytes));
      status = co_await std::move(sending);
      break;
    }
    case RelayConnection::Outgoing::Ping: status = co_await socket->ping(); break;
  }
  done.send(std::move(status));
}

shell::Task<void> close_socket(std::shared_ptr<net::WebSocketClient> socket, OneShotSender<bool> done) {
  co_await socket->close();
  done.send(true);
}

}  // namespace

RelayConnection::RelayConnection(boost::asio::any_io_executor strand, std::shared_ptr<net::WebSocketClient> socket)
    : strand_(std::move(strand)), socket_(std::move(socket)) {
  auto [sender, receiver] = make_unbounded_channel<net::WsIncoming>();
  inbox_ = std::move(receiver);
  // The reader gets its own reference to the socket and does not touch the connection object.
  boost::asio::co_spawn(strand_, read_socket(socket_, std::move(sender)), boost::asio::detached);
}

RelayConnection::~RelayConnection() {
  // The reader ends with the socket.
  socket_->abort();
}

// Returns at once; the receiver gets the status when the send is done. Nothing here waits for an
// earlier send.
OneShotReceiver<Status> RelayConnection::start_send(Outgoing kind, std::string text, std::vector<std::uint8_t> bytes) {
  auto [sender, receiver] = make_oneshot<Status>();
  boost::asio::co_spawn(strand_, send_one(socket_, kind, std::move(text), std::move(bytes), std::move(sender)),
                        boost::asio::detached);
  return std::move(receiver);
}

// Gives the closing handshake up to the limit, then aborts whichever side finished first. The
// timer cancels only the wait, not close_socket, so the abort is needed to end a handshake that
// hangs.
shell::Task<void> RelayConnection::close(std::chrono::steady_clock::duration limit) {
  using boost::asio::experimental::awaitable_operators::operator||;
  auto [sender, receiver] = make_oneshot<bool>();
  boost::asio::co_spawn(strand_, close_socket(socket_, std::move(sender)), boost::asio::detached);
  boost::asio::steady_timer timer(strand_, limit);
  auto closed = receiver.async_wait();
  auto waited = timer.async_wait(boost::asio::use_awaitable);
  co_await (std::move(closed) || std::move(waited));
  socket_->abort();
}

}  // namespace briva::transcription
