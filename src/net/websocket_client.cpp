/*
 * Opens a WebSocket connection from a ws or wss URL. connect_websocket moves the work onto the
 * given strand, where connect_on_strand has endpoint_of split the URL, chooses a plain or a TLS
 * socket and passes it to open_socket. A refused URL or a failure to load the TLS roots comes back
 * as a failure inside the result, before a socket exists.
 */
#include "net/websocket_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/url/parse.hpp>

#include "net/websocket_socket.hpp"

namespace briva::net {
namespace {

using namespace websocket_detail;
using error_code = boost::system::error_code;

Result<Endpoint> endpoint_of(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return err(parsed.error().message());
  Endpoint endpoint;
  const auto scheme = parsed->scheme();
  if (scheme == "wss") endpoint.tls = true;
  else if (scheme != "ws") return err("scheme " + std::string(scheme) + " is not ws or wss");
  // host_address gives an IPv6 host without its brackets, while encoded_host_and_port below keeps
  // them for the Host header.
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

// Parameters are taken by value so the coroutine frame owns them across each suspension.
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
  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  error_code ec;
  // The error_code overload reports a failure without throwing, so it can be returned like the
  // other refusals.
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
  // Awaiting co_spawn suspends the caller until the work on the strand has finished. The strand is
  // copied, not moved, because it is used twice in this one expression.
  co_return co_await boost::asio::co_spawn(strand, connect_on_strand(strand, std::move(url), std::move(headers), timeout),
                                           boost::asio::use_awaitable);
}

}  // namespace briva::net
