#include "net/websocket_client.hpp"

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

namespace briva::net {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// Bounds the closing handshake once connected.
constexpr std::chrono::seconds kCloseTimeout{5};

template <class NextLayer>
class BeastWebSocket final : public WebSocketClient {
 public:
  template <class... Args>
  explicit BeastWebSocket(std::shared_ptr<net::ssl::context> tls, Args&&... args)
      : tls_(std::move(tls)), ws_(std::forward<Args>(args)...) {}

  websocket::stream<NextLayer>& stream() { return ws_; }

  shell::Task<Status> send_text(std::string text) override {
    error_code ec;
    auto token = net::redirect_error(net::use_awaitable, ec);
    auto payload = net::buffer(text);
    ws_.text(true);
    co_await ws_.async_write(payload, token);
    if (ec) co_return err(ec.message());
    co_return Status{};
  }

  shell::Task<Status> send_binary(std::vector<std::uint8_t> bytes) override {
    error_code ec;
    auto token = net::redirect_error(net::use_awaitable, ec);
    auto payload = net::buffer(bytes);
    ws_.binary(true);
    co_await ws_.async_write(payload, token);
    if (ec) co_return err(ec.message());
    co_return Status{};
  }

  shell::Task<WsIncoming> receive() override {
    beast::flat_buffer buffer;
    error_code ec;
    auto token = net::redirect_error(net::use_awaitable, ec);
    co_await ws_.async_read(buffer, token);
    WsIncoming incoming;
    if (ec == websocket::error::closed) {
      incoming.kind = WsIncoming::Kind::Closed;
      incoming.close_code = ws_.reason().code;
      incoming.close_reason = std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
    } else if (ec) {
      incoming.kind = WsIncoming::Kind::Failed;
      incoming.data = ec.message();
    } else {
      incoming.kind = ws_.got_text() ? WsIncoming::Kind::Text : WsIncoming::Kind::Binary;
      incoming.data = beast::buffers_to_string(buffer.data());
    }
    co_return incoming;
  }

  shell::Task<void> close() override {
    if (!ws_.is_open()) co_return;
    error_code ec;
    auto token = net::redirect_error(net::use_awaitable, ec);
    websocket::close_reason reason(websocket::close_code::normal);
    co_await ws_.async_close(reason, token);
  }

  void abort() override { beast::get_lowest_layer(ws_).close(); }

 private:
  std::shared_ptr<net::ssl::context> tls_;  // outlives the stream that uses it
  websocket::stream<NextLayer> ws_;
};

using PlainSocket = BeastWebSocket<beast::tcp_stream>;
using TlsSocket = BeastWebSocket<beast::ssl_stream<beast::tcp_stream>>;

struct Endpoint {
  bool tls = false;
  std::string host;
  std::string port;
  std::string host_header;
  std::string target;
};

Result<Endpoint> endpoint_of(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return err(parsed.error().message());
  Endpoint endpoint;
  const auto scheme = parsed->scheme();
  if (scheme == "wss") endpoint.tls = true;
  else if (scheme != "ws") return err("scheme " + std::string(scheme) + " is not ws or wss");
  endpoint.host = parsed->host_address();
  if (endpoint.host.empty()) return err("empty host");
  // What follows a host that looks like an IPv4 address ("127.0.0.1.example")
  // lands in the path: such a host is refused rather than cut short.
  if (!parsed->encoded_path().empty() && !parsed->encoded_path().starts_with("/")) return err("invalid host");
  endpoint.port = parsed->has_port() ? std::string(parsed->port()) : (endpoint.tls ? "443" : "80");
  endpoint.host_header = std::string(parsed->encoded_host_and_port());
  endpoint.target = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  if (parsed->has_query()) endpoint.target += "?" + std::string(parsed->encoded_query());
  return endpoint;
}

template <class Stream>
void decorate(Stream& ws, std::vector<WsHeader> headers) {
  ws.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::request_type& request) {
    for (const auto& header : headers) request.set(header.name, header.value);
  }));
}

// Closes the socket when the time is up; every pending step then fails.
template <class Socket>
struct Watchdog {
  std::shared_ptr<bool> finished = std::make_shared<bool>(false);
  std::shared_ptr<bool> fired = std::make_shared<bool>(false);
  std::shared_ptr<net::steady_timer> timer;

  Watchdog(net::any_io_executor strand, std::chrono::steady_clock::duration timeout, std::shared_ptr<Socket> socket,
           std::shared_ptr<tcp::resolver> resolver)
      : timer(std::make_shared<net::steady_timer>(strand, timeout)) {
    timer->async_wait([finished = finished, fired = fired, socket, resolver](error_code ec) {
      if (ec || *finished) return;
      *fired = true;
      resolver->cancel();
      beast::get_lowest_layer(socket->stream()).close();
    });
  }
  ~Watchdog() {
    *finished = true;
    timer->cancel();
  }
};

template <class Socket>
shell::Task<WsConnectResult> open_socket(std::shared_ptr<Socket> socket, net::any_io_executor strand, Endpoint endpoint,
                                         std::vector<WsHeader> headers, std::chrono::steady_clock::duration timeout) {
  auto resolver = std::make_shared<tcp::resolver>(strand);
  Watchdog<Socket> watchdog(strand, timeout, socket, resolver);
  error_code ec;
  auto token = net::redirect_error(net::use_awaitable, ec);
  auto failure = [&](const std::string& text) {
    WsConnectResult result;
    result.failure = *watchdog.fired ? WsConnectFailure{true, "timeout"} : WsConnectFailure{false, text};
    return result;
  };

  auto addresses = co_await resolver->async_resolve(endpoint.host, endpoint.port, token);
  if (ec) co_return failure(ec.message());
  auto& lowest = beast::get_lowest_layer(socket->stream());
  co_await lowest.async_connect(addresses, token);
  if (ec) co_return failure(ec.message());

  if constexpr (std::is_same_v<Socket, TlsSocket>) {
    auto& tls = socket->stream().next_layer();
    // The server name for SNI (what SSL_set_tlsext_host_name does, without its C cast).
    if (SSL_ctrl(tls.native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 static_cast<void*>(endpoint.host.data())) != 1)
      co_return failure("TLS server name refused");
    tls.set_verify_mode(net::ssl::verify_peer);
    tls.set_verify_callback(net::ssl::host_name_verification(endpoint.host));
    co_await tls.async_handshake(net::ssl::stream_base::client, token);
    if (ec) co_return failure(ec.message());
  }

  auto& ws = socket->stream();
  decorate(ws, std::move(headers));
  co_await ws.async_handshake(endpoint.host_header, endpoint.target, token);
  if (ec) co_return failure(ec.message());
  if (*watchdog.fired) co_return failure("timeout");

  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = kCloseTimeout;
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  ws.set_option(limits);
  WsConnectResult connected;
  connected.socket = socket;
  co_return connected;
}

shell::Task<WsConnectResult> connect_on_strand(boost::asio::any_io_executor strand, std::string url, std::vector<WsHeader> headers,
                                               std::chrono::steady_clock::duration timeout) {
  auto endpoint = endpoint_of(url);
  WsConnectResult refused;
  if (!endpoint) {
    refused.failure = WsConnectFailure{false, endpoint.error()};
    co_return refused;
  }
  if (!endpoint->tls) {
    auto socket = std::make_shared<PlainSocket>(nullptr, strand);
    co_return co_await open_socket(socket, strand, std::move(*endpoint), std::move(headers), timeout);
  }
  auto tls = std::make_shared<net::ssl::context>(net::ssl::context::tls_client);
  error_code ec;
  tls->set_default_verify_paths(ec);
  if (ec) {
    refused.failure = WsConnectFailure{false, "TLS roots: " + ec.message()};
    co_return refused;
  }
  auto socket = std::make_shared<TlsSocket>(tls, strand, *tls);
  co_return co_await open_socket(socket, strand, std::move(*endpoint), std::move(headers), timeout);
}

}  // namespace

shell::Task<WsConnectResult> connect_websocket(boost::asio::any_io_executor strand, std::string url, std::vector<WsHeader> headers,
                                               std::chrono::steady_clock::duration timeout) {
  co_return co_await net::co_spawn(strand, connect_on_strand(strand, std::move(url), std::move(headers), timeout),
                                   net::use_awaitable);
}

}  // namespace briva::net
