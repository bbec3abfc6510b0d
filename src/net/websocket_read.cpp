// A WebSocket client's receive, for both kinds of socket.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "net/websocket_socket.hpp"

namespace briva::net::websocket_detail {

template <class NextLayer>
shell::Task<WsIncoming> BeastWebSocket<NextLayer>::receive() {
  using error_code = boost::system::error_code;
  // A fresh buffer for each call, so a message never carries bytes of the one before.
  beast::flat_buffer buffer;
  error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  // Completes with a whole message, however many frames it came in.
  co_await ws_.async_read(buffer, token);
  WsIncoming incoming;
  if (ec == websocket::error::closed) {
    incoming.kind = WsIncoming::Kind::Closed;
    // The reason is the one from the peer's close frame, kept by the stream.
    incoming.close_code = ws_.reason().code;
    incoming.close_reason = std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
  } else if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == beast::error::timeout ||
             ec == asio::ssl::error::stream_truncated) {
    // The connection went away without a close frame; stream_truncated is a TLS peer that dropped
    // TCP without its closing alert. An abort() during the read gives operation_aborted, which is
    // not in this list and so becomes Failed.
    incoming.kind = WsIncoming::Kind::Ended;
    incoming.data = ec.message();
  } else if (ec) {
    incoming.kind = WsIncoming::Kind::Failed;
    incoming.data = ec.message();
  } else {
    // got_text() describes the message just read, so it is asked before another read starts.
    incoming.kind = ws_.got_text() ? WsIncoming::Kind::Text : WsIncoming::Kind::Binary;
    incoming.data = beast::buffers_to_string(buffer.data());
  }
  co_return incoming;
}

// The template's body is visible only here, so both sockets must be instantiated for other files
// to link.
template shell::Task<WsIncoming> PlainSocket::receive();
template shell::Task<WsIncoming> TlsSocket::receive();

}  // namespace briva::net::websocket_detail
