// Opening a WebSocket client's socket: resolve, connect, the TLS handshake
// for wss:// and the upgrade. The handshakes' operations are compiled apart
// (websocket_handshake_{plain,tls}.cpp), which keeps each file's compile
// within a gigabyte.
#include <openssl/ssl.h>

#include <type_traits>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include "net/websocket_socket.hpp"

namespace briva::net::websocket_detail {

namespace {

using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Bounds the closing handshake once connected.
constexpr std::chrono::seconds kCloseTimeout{5};

// The decorator runs when the handshake builds its request, so it must be installed before
// upgrade(). It owns the headers by then. `set` replaces a field of the same name: of two headers
// with one name, the last wins.
template <class Stream>
void decorate(Stream& ws, std::vector<WsHeader> headers) {
  ws.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::request_type& request) {
    for (const auto& header : headers) request.set(header.name, header.value);
  }));
}

// Closes the socket when the time is up; every pending step then fails.
template <class Socket>
struct Watchdog {
  // Both flags are shared with the timer's handler, which may run after the Watchdog is gone.
  std::shared_ptr<bool> finished = std::make_shared<bool>(false);
  std::shared_ptr<bool> fired = std::make_shared<bool>(false);
  std::shared_ptr<asio::steady_timer> timer;

  Watchdog(asio::any_io_executor strand, std::chrono::steady_clock::duration timeout, std::shared_ptr<Socket> socket,
           std::shared_ptr<tcp::resolver> resolver)
      : timer(std::make_shared<asio::steady_timer>(strand, timeout)) {
    // The handler holds the socket and the resolver, so both are still alive when it closes them.
    timer->async_wait([finished = finished, fired = fired, socket, resolver](error_code ec) {
      // `ec` is set when the timer was cancelled. `finished` covers the case where it had already
      // expired and its handler was queued when cancel() came.
      if (ec || *finished) return;
      *fired = true;
      // A pending resolve does not use the socket, so closing the socket alone would not end it.
      resolver->cancel();
      beast::get_lowest_layer(socket->stream()).close();
    });
  }
  ~Watchdog() {
    *finished = true;
    timer->cancel();
  }
};

// Runs the steps in order and leaves at the first error. Whichever co_return is taken, the
// Watchdog's destructor stops the timer.
template <class Socket>
shell::Task<WsConnectResult> open_any_socket(std::shared_ptr<Socket> socket, asio::any_io_executor strand, Endpoint endpoint,
                                             std::vector<WsHeader> headers, std::chrono::steady_clock::duration timeout) {
  auto resolver = std::make_shared<tcp::resolver>(strand);
  // Started before the resolve, so `timeout` covers all the steps together and not each one.
  Watchdog<Socket> watchdog(strand, timeout, socket, resolver);
  error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  // Once the watchdog has fired, the step's own error is only the result of the closed socket, so
  // "timeout" is reported in its place.
  auto failure = [&](const std::string& text) {
    WsConnectResult result;
    result.failure = *watchdog.fired ? WsConnectFailure{true, "timeout"} : WsConnectFailure{false, text};
    return result;
  };

  auto addresses = co_await resolver->async_resolve(endpoint.host, endpoint.port, token);
  if (ec) co_return failure(ec.message());
  auto& lowest = beast::get_lowest_layer(socket->stream());
  // Tries the resolved addresses in turn until one accepts.
  co_await lowest.async_connect(addresses, token);
  if (ec) co_return failure(ec.message());

  // `if constexpr` is needed: the plain socket's next layer has no TLS handle, and this block
  // would not compile for it.
  if constexpr (std::is_same_v<Socket, TlsSocket>) {
    auto& tls = socket->stream().next_layer();
    // The server name for SNI (what SSL_set_tlsext_host_name does, without its C cast).
    if (SSL_ctrl(tls.native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 static_cast<void*>(endpoint.host.data())) != 1)
      co_return failure("TLS server name refused");
    // Both settings must precede the handshake. verify_peer makes it fail on a chain that does not
    // verify; the callback also ties the certificate to this host, since a valid chain may belong
    // to another one.
    tls.set_verify_mode(asio::ssl::verify_peer);
    tls.set_verify_callback(asio::ssl::host_name_verification(endpoint.host));
    ec = co_await tls_handshake(tls);
    if (ec) co_return failure(ec.message());
  }

  auto& ws = socket->stream();
  decorate(ws, std::move(headers));
  websocket::response_type answer;
  ec = co_await upgrade(ws, answer, endpoint.host_header, endpoint.target);
  // The server answered with something other than a switch of protocols. An answer of 401 gives
  // "HTTP 401 to the upgrade" and http_status 401.
  if (ec == websocket::error::upgrade_declined) {
    auto declined = failure("HTTP " + std::to_string(answer.result_int()) + " to the upgrade");
    declined.failure.http_status = answer.result_int();
    co_return declined;
  }
  if (ec) co_return failure(ec.message());
  // The timer may expire after the upgrade completed but before this coroutine resumed; the socket
  // is then already closed and must not be handed out as connected.
  if (*watchdog.fired) co_return failure("timeout");

  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = kCloseTimeout;
  // With no idle timeout a quiet connection stays open for as long as the peer keeps it.
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  ws.set_option(limits);
  WsConnectResult connected;
  connected.socket = socket;
  co_return connected;
}

}  // namespace

// The two overloads are the way in from other files to the template above, which is local to this
// one.
shell::Task<WsConnectResult> open_socket(std::shared_ptr<PlainSocket> socket, asio::any_io_executor strand, Endpoint endpoint,
                                         std::vector<WsHeader> headers, std::chrono::steady_clock::duration timeout) {
  return open_any_socket(std::move(socket), std::move(strand), std::move(endpoint), std::move(headers), timeout);
}

shell::Task<WsConnectResult> open_socket(std::shared_ptr<TlsSocket> socket, asio::any_io_executor strand, Endpoint endpoint,
                                         std::vector<WsHeader> headers, std::chrono::steady_clock::duration timeout) {
  return open_any_socket(std::move(socket), std::move(strand), std::move(endpoint), std::move(headers), timeout);
}

}  // namespace briva::net::websocket_detail
