#pragma once
// The program's shared HTTP client: one per process, over libcurl, with a
// pool of connections that every backend, identity-realm and portal call
// reuses. Requests run on the client's own thread ("http-client"), so no
// runtime or blocking-pool thread waits for the network.
//
// Settings: connect time-out 10 s; total time-out 120 s unless the request
// sets its own; a response body of at most 16 MiB unless the request sets
// its own limit; idle pooled connections dropped after 300 s; no proxy ever
// (neither the system's nor the proxy environment variables); TLS verified
// against the system's CA bundle; no user agent; redirects not followed.
// libcurl's verbose output is never switched on, so no header (and no
// token) can reach a log through it.
//
// libcurl sends a request again on its own when the pooled connection it
// went out on turns out closed before any answer; the server may well have
// acted on the first copy. A POST or PATCH therefore always goes out on a
// new connection (which is never retried), so each call sends it at most
// once; reads, PUT and DELETE keep reusing the pool.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/result.hpp"
#include "net/http_body_stream.hpp"
#include "net/http_request.hpp"
#include "net/http_response.hpp"
#include "platform/shell/async.hpp"

namespace briva::net {

inline constexpr std::size_t kDefaultBodyLimit = 16 * 1024 * 1024;

struct HttpClientSettings {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds total_timeout = std::chrono::seconds(120);
  std::chrono::seconds idle_timeout = std::chrono::seconds(300);
  // The largest response body read for a request without a limit of its own
  // (see HttpRequest::with_body_limit); streamed bodies count as a whole.
  std::size_t body_limit = kDefaultBodyLimit;
  long max_idle_connections = 16;
  // The CA bundle to verify servers with; unset: the system's bundle that
  // libcurl was built with.
  std::optional<std::string> ca_bundle;
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  // Fails when the TLS set-up cannot be made (no readable CA bundle).
  static Result<std::shared_ptr<HttpClient>> build(HttpClientSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Runs exactly once, on the client's thread (or at once for a request
  // that could not be built or was cancelled before it started); must not
  // wait.
  using Completion = std::function<void(HttpResult)>;

  std::uint64_t reserve_id();
  // Starts the request under an id from reserve_id. With a pipe the body
  // goes into it piece by piece and `done` runs once the head has arrived
  // (or with the failure that came before it).
  void start(std::uint64_t id, HttpRequest request, Completion done, std::shared_ptr<BodyPipe> pipe = nullptr);
  // Ends a request that is still running; it completes as Cancelled and its
  // connection is released.
  void cancel(std::uint64_t id);
  // Lets a transfer paused by a full pipe read on.
  void resume(std::uint64_t id);

  // Waits on the calling thread: for blocking-pool work only.
  HttpResult send_blocking(HttpRequest request);

  // Asynchronous send with per-operation cancellation: a cancelled or
  // abandoned operation (a time-out, a dropped task) ends the transfer.
  template <class Token>
  auto async_send(HttpRequest request, Token&& token, std::shared_ptr<BodyPipe> pipe = nullptr);

  shell::Task<HttpResult> send(HttpRequest request);

  // Sends and completes at the response head; the body is then read from
  // the stream as it arrives. The request's time-out covers the whole
  // exchange, body included. Cancelling the wait or dropping the stream
  // ends the transfer.
  shell::Task<Outcome<StreamedResponse, HttpError>> open_stream(HttpRequest request);

  const HttpClientSettings& settings() const { return settings_; }

 private:
  struct Worker;
  explicit HttpClient(HttpClientSettings settings);

  HttpClientSettings settings_;
  std::unique_ptr<Worker> worker_;
};

template <class Token>
auto HttpClient::async_send(HttpRequest request, Token&& token, std::shared_ptr<BodyPipe> pipe) {
  return boost::asio::async_initiate<Token, void(HttpResult)>(
      [self = shared_from_this()](auto handler, HttpRequest req, std::shared_ptr<BodyPipe> body_pipe) {
        using Handler = decltype(handler);
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler, boost::asio::system_executor()),
                                        boost::asio::execution::outstanding_work.tracked);
        auto shared = std::make_shared<Handler>(std::move(handler));
        const auto id = self->reserve_id();
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<HttpClient>(self), id](boost::asio::cancellation_type) {
            if (auto client = weak.lock()) client->cancel(id);
          });
        }
        self->start(
            id, std::move(req),
            [shared, work](HttpResult result) {
              boost::asio::post(work, [shared, result = std::move(result)]() mutable {
                auto done_slot = boost::asio::get_associated_cancellation_slot(*shared);
                if (done_slot.is_connected()) done_slot.clear();
                std::move (*shared)(std::move(result));
              });
            },
            std::move(body_pipe));
      },
      token, std::move(request), std::move(pipe));
}

inline shell::Task<HttpResult> HttpClient::send(HttpRequest request) {
  co_return co_await async_send(std::move(request), boost::asio::use_awaitable);
}

// The process-wide client, built on first use. A client that cannot be
// built stops the program: without TLS roots no backend call can work.
std::shared_ptr<HttpClient> http_client();

// Completes with the operation's result, or with nothing when `limit` runs
// out first (the operation is then cancelled and abandoned). The deadline is
// the current monotonic time plus `limit`.
template <class T>
shell::Task<std::optional<T>> timeout_after(std::chrono::steady_clock::duration limit, shell::Task<T> operation) {
  using boost::asio::experimental::awaitable_operators::operator||;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(limit);
  auto outcome = co_await (std::move(operation) || timer.async_wait(boost::asio::use_awaitable));
  if (outcome.index() == 0) co_return std::optional<T>(std::move(std::get<0>(outcome)));
  co_return std::nullopt;
}

// ---- the head-only GET of the backend warm-up

struct ResponseHead {
  long status = 0;
  std::string http_version;  // "HTTP/1.1", "HTTP/2" …
};

enum class HeadFailure { Timeout, Transport };

// Sends a GET on the shared client and waits for the response head only.
// Blocking: run it on the blocking pool.
Result<ResponseHead> get_response_head(const std::string& url, std::chrono::milliseconds limit, HeadFailure* failure = nullptr);

}  // namespace briva::net
