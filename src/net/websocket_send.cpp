// A WebSocket client's sends of text and binary messages, for both kinds of
// socket.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "net/websocket_socket.hpp"

namespace briva::net::websocket_detail {

using error_code = boost::system::error_code;

// `text` is taken by value and lives in the coroutine's frame; `payload` only points into it, so
// the bytes stay valid until the write completes.
template <class NextLayer>
shell::Task<Status> BeastWebSocket<NextLayer>::send_text(std::string text) {
  error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  auto payload = asio::buffer(text);
  // The text or binary choice is a setting of the stream that lasts until changed, so each send
  // sets it again. Without this, a text sent after send_binary() would go out as binary.
  ws_.text(true);
  co_await ws_.async_write(payload, token);
  if (ec) co_return err(ec.message());
  co_return Status{};
}

template <class NextLayer>
shell::Task<Status> BeastWebSocket<NextLayer>::send_binary(std::vector<std::uint8_t> bytes) {
  error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  auto payload = asio::buffer(bytes);
  ws_.binary(true);
  // Writes all the bytes as one message. Beast allows one write at a time, so the previous send
  // must have completed first.
  co_await ws_.async_write(payload, token);
  if (ec) co_return err(ec.message());
  co_return Status{};
}

template shell::Task<Status> PlainSocket::send_text(std::string);
template shell::Task<Status> PlainSocket::send_binary(std::vector<std::uint8_t>);
template shell::Task<Status> TlsSocket::send_text(std::string);
template shell::Task<Status> TlsSocket::send_binary(std::vector<std::uint8_t>);

}  // namespace briva::net::websocket_detail
