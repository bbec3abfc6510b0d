#pragma once
// The WebSocket client's two sockets over Beast, plain and over TLS, for the
// files that make up the client (websocket_*.cpp). Beast's operations over
// coroutines, instantiated for both kinds of socket, take gigabytes to
// compile in one file: the members are only declared here and each file
// instantiates a few of them.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/websocket_client.hpp"

namespace briva::net::websocket_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

template <class NextLayer>
class BeastWebSocket final : public WebSocketClient {
 public:
  template <class... Args>
  explicit BeastWebSocket(std::shared_ptr<asio::ssl::context> tls, Args&&... args)
      : tls_(std::move(tls)), ws_(std::forward<Args>(args)...) {}

  websocket::stream<NextLayer>& stream() { return ws_; }

  // websocket_send.cpp
  shell::Task<Status> send_text(std::string text) override;
  shell::Task<Status> send_binary(std::vector<std::uint8_t> bytes) override;
  // websocket_read.cpp
  shell::Task<WsIncoming> receive() override;
  // websocket_close.cpp
  shell::Task<Status> ping() override;
  shell::Task<void> close() override;
  void abort() override;

 private:
  std::shared_ptr<asio::ssl::context> tls_;  // outlives the stream that uses it
  websocket::stream<NextLayer> ws_;
};

using PlainLayer = beast::tcp_stream;
using TlsLayer = beast::ssl_stream<beast::tcp_stream>;
using PlainSocket = BeastWebSocket<PlainLayer>;
using TlsSocket = BeastWebSocket<TlsLayer>;

struct Endpoint {
  bool tls = false;
  std::string host;
  std::string port;
  std::string host_header;
  std::string target;
};

// websocket_open.cpp: resolves, connects and shakes hands within `timeout`,
// on `strand`.
shell::Task<WsConnectResult> open_socket(std::shared_ptr<PlainSocket> socket, asio::any_io_executor strand, Endpoint endpoint,
                                         std::vector<WsHeader> headers, std::chrono::steady_clock::duration timeout);
shell::Task<WsConnectResult> open_socket(std::shared_ptr<TlsSocket> socket, asio::any_io_executor strand, Endpoint endpoint,
                                         std::vector<WsHeader> headers, std::chrono::steady_clock::duration timeout);

// websocket_handshake_{plain,tls}.cpp: the client's side of the TLS
// handshake and of the upgrade, with the server's answer in `answer`.
shell::Task<boost::system::error_code> tls_handshake(TlsLayer& tls);
shell::Task<boost::system::error_code> upgrade(websocket::stream<PlainLayer>& ws, websocket::response_type& answer,
                                               const std::string& host, const std::string& target);
shell::Task<boost::system::error_code> upgrade(websocket::stream<TlsLayer>& ws, websocket::response_type& answer,
                                               const std::string& host, const std::string& target);

}  // namespace briva::net::websocket_detail
