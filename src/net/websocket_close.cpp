// A WebSocket client's ping, close and abort, for both kinds of socket.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "net/websocket_socket.hpp"

namespace briva::net::websocket_detail {

using error_code = boost::system::error_code;

// Sends an empty ping. It completes once the frame is written, not when the pong arrives; the pong
// is consumed inside a receive().
template <class NextLayer>
shell::Task<Status> BeastWebSocket<NextLayer>::ping() {
  error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await ws_.async_ping(websocket::ping_data{}, token);
  if (ec) co_return err(ec.message());
  co_return Status{};
}

template <class NextLayer>
shell::Task<void> BeastWebSocket<NextLayer>::close() {
  // A stream that is no longer open returns at once, so a second close() after a finished one does
  // nothing.
  if (!ws_.is_open()) co_return;
  error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  websocket::close_reason reason(websocket::close_code::normal);
  // The wait for the peer's close frame is bounded by the handshake timeout open_any_socket sets.
  // `ec` keeps a failure from being thrown, and the caller is not told of it.
  co_await ws_.async_close(reason, token);
}

template <class NextLayer>
void BeastWebSocket<NextLayer>::abort() {
  // Closes TCP beneath the WebSocket and TLS layers, so neither gets to send its own goodbye.
  beast::get_lowest_layer(ws_).close();
}

template shell::Task<Status> PlainSocket::ping();
template shell::Task<void> PlainSocket::close();
template void PlainSocket::abort();
template shell::Task<Status> TlsSocket::ping();
template shell::Task<void> TlsSocket::close();
template void TlsSocket::abort();

}  // namespace briva::net::websocket_detail
