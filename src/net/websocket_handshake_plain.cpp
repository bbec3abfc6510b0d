// The upgrade of a ws:// socket, apart from the rest of the opening
// (websocket_open.cpp).
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "net/websocket_socket.hpp"

namespace briva::net::websocket_detail {

shell::Task<boost::system::error_code> upgrade(websocket::stream<PlainLayer>& ws, websocket::response_type& answer,
                                               const std::string& host, const std::string& target) {
  boost::system::error_code ec;
  // The token is a local, not a temporary inside the co_await (g++ 12).
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await ws.async_handshake(answer, host, target, token);
  co_return ec;
}

}  // namespace briva::net::websocket_detail
