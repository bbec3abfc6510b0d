#include "account/oauth_loopback_listener.hpp"

#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "platform/services.hpp"
#include "platform/socket_owner.hpp"

namespace briva::account {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

constexpr auto kRequestTimeLimit = std::chrono::seconds(10);
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;
// A browser opens a few connections at most; more are closed at once, so
// idle connections cannot use up the process's descriptors.
constexpr std::size_t kMaxConnections = 16;
// After a failed accept (no descriptor left, most likely) the listener
// stays readable: without a pause the loop would spin.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

bool is_callback(std::string_view target) { return target.substr(0, target.find('?')) == "/callback"; }

struct Server {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  LoopbackPage page;
  LoopbackCallback on_callback;  // only touched on the server's thread
  LoopbackAccept accept;
  std::size_t connections = 0;  // being served; only touched on the server's thread
  std::thread thread;
};

// The address as it lies in memory in network byte order.
std::uint32_t network_order(const asio::ip::address_v4& address) {
  const auto bytes = address.to_bytes();
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// Another user on this machine must not reach the listener: it could hand
// the run a callback of its own (a sign-in into its account).
bool peer_is_this_user(const tcp::socket& socket) {
  boost::system::error_code local_error, peer_error;
  const auto local = socket.local_endpoint(local_error);
  const auto peer = socket.remote_endpoint(peer_error);
  if (local_error || peer_error || !local.address().is_v4() || !peer.address().is_v4()) return false;
  const platform::ConnectionEnds ends{network_order(local.address().to_v4()), local.port(), network_order(peer.address().to_v4()),
                                      peer.port()};
  return platform::peer_is_current_user(ends);
}

// Keeps the count of connections being served.
struct ConnectionSlot {
  explicit ConnectionSlot(Server* s) : server(s) { ++server->connections; }
  ~ConnectionSlot() { --server->connections; }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  Server* server;
};

// One connection: read one request, answer it with its page, and for the
// first accepted "/callback" hand the URL over and stop the server.
// The server outlives its io_context's work: its thread holds it while
// running, and whoever stops it joins that thread first.
asio::awaitable<void> serve_connection(Server* server, tcp::socket socket) {
  ConnectionSlot slot(server);
  boost::beast::tcp_stream stream(std::move(socket));
  stream.expires_after(kRequestTimeLimit);
  boost::beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
  auto [read_error, read_bytes] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)read_bytes;
  if (read_error) co_return;
  const std::string target(parser.get().target());

  http::response<http::string_body> response{http::status::ok, parser.get().version()};
  response.set(http::field::content_type, "text/html; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  response.keep_alive(false);
  response.body() = server->page(target);
  response.prepare_payload();
  auto [write_error, written] = co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
  (void)write_error;
  (void)written;
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);

  // A browser that went away after sending still counts: the URL arrived.
  if (is_callback(target) && server->on_callback && (!server->accept || server->accept(target))) {
    auto handover = std::move(server->on_callback);
    server->on_callback = nullptr;
    handover("http://127.0.0.1:" + std::to_string(server->port) + target);
    server->acceptor.close(ignored);
    server->io.stop();
  }
}

asio::awaitable<void> accept_loop(Server* server) {
  asio::steady_timer pause(server->io);
  for (;;) {
    auto [error, socket] = co_await server->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted || !server->acceptor.is_open()) co_return;
    if (error) {
      pause.expires_after(kAcceptPause);
      auto [waited] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      (void)waited;
      if (!server->acceptor.is_open()) co_return;
      continue;
    }
    // Closed before a byte is read: one connection too many, or another user's.
    if (server->connections >= kMaxConnections || !peer_is_this_user(socket)) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    asio::co_spawn(server->io, serve_connection(server, std::move(socket)), asio::detached);
  }
}

class AsioLoopbackListener final : public LoopbackListener {
 public:
  ~AsioLoopbackListener() override {
    std::map<std::uint16_t, std::shared_ptr<Server>> running;
    {
      std::lock_guard lock(mutex_);
      running.swap(servers_);
    }
    for (auto& [port, server] : running) stop(server);
  }

  Result<std::uint16_t> start(LoopbackPage page, LoopbackCallback on_callback, LoopbackAccept accept) override {
    auto server = std::make_shared<Server>();
    boost::system::error_code error;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    server->acceptor.open(endpoint.protocol(), error);
    if (!error) server->acceptor.bind(endpoint, error);
    if (!error) server->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return err(error.message());
    server->port = server->acceptor.local_endpoint().port();
    server->page = std::move(page);
    server->on_callback = std::move(on_callback);
    server->accept = std::move(accept);
    asio::co_spawn(server->io, accept_loop(server.get()), asio::detached);
    server->thread = std::thread([server] {
      platform::set_current_thread_name("oauth-loopback");
      server->io.run();
      // Ended without a callback (cancelled or failed): the receiver learns it.
      server->on_callback = nullptr;
    });
    std::lock_guard lock(mutex_);
    servers_[server->port] = server;
    return server->port;
  }

  void cancel(std::uint16_t port) override {
    std::shared_ptr<Server> server;
    {
      std::lock_guard lock(mutex_);
      auto it = servers_.find(port);
      if (it == servers_.end()) return;
      server = std::move(it->second);
      servers_.erase(it);
    }
    stop(server);
  }

 private:
  static void stop(const std::shared_ptr<Server>& server) {
    asio::post(server->io, [server] {
      boost::system::error_code ignored;
      server->acceptor.close(ignored);
      server->io.stop();
    });
    if (!server->thread.joinable()) return;
    if (server->thread.get_id() == std::this_thread::get_id()) {
      server->thread.detach();  // cancelled from its own callback
    } else {
      server->thread.join();
    }
  }

  std::mutex mutex_;
  std::map<std::uint16_t, std::shared_ptr<Server>> servers_;
};

}  // namespace

std::shared_ptr<LoopbackListener> make_loopback_listener() { return std::make_shared<AsioLoopbackListener>(); }

std::shared_ptr<LoopbackListener> loopback_listener() {
  static const std::shared_ptr<LoopbackListener> listener = make_loopback_listener();
  return listener;
}

}  // namespace briva::account
