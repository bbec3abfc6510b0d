/*
 * Opens a request and reads its body as one operation raced against the cancel signal, so a
 * cancellation can cut short the body read as well as the wait for the head. Only a failed open is
 * an error; a body that could not be read still leaves a usable status.
 */
#include "coach/coach_exchange.hpp"

#include "coach/cancel_race.hpp"

namespace briva::coach {

namespace {

shell::Task<ExchangeResult> send_and_read(std::shared_ptr<net::HttpClient> http, net::HttpRequest request, std::size_t body_limit) {
  auto sent = co_await http->open_stream(std::move(request));
  if (!sent) co_return sent.failure();
  auto body = co_await sent->body->read_to_end(body_limit);
  co_return SmallAnswer{sent->head.status, std::move(body)};
}

}  // namespace

shell::Task<std::optional<ExchangeResult>> exchange(std::shared_ptr<net::HttpClient> http, net::HttpRequest request, CancelReceiver cancel,
                                                    std::size_t body_limit) {
  auto racing = unless_cancelled(std::move(cancel), send_and_read(std::move(http), std::move(request), body_limit));
  co_return co_await std::move(racing);
}

}  // namespace briva::coach
