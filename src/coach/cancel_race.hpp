#pragma once
// Racing a coach request's network waits against its cancel signal. The
// signal is looked at first, before the wait and again when the wait ends,
// so a cancellation wins every tie.
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/cancel_signal.hpp"
#include "platform/shell/async.hpp"

namespace briva::coach {

// The operation's result, or nothing when the request was cancelled.
template <class T>
shell::Task<std::optional<T>> unless_cancelled(CancelReceiver cancel, shell::Task<T> operation) {
  using boost::asio::experimental::awaitable_operators::operator||;
  if (cancel.fired()) co_return std::nullopt;
  auto waiting = cancel.wait();
  auto outcome = co_await (std::move(waiting) || std::move(operation));
  if (outcome.index() == 0 || cancel.fired()) co_return std::nullopt;
  co_return std::optional<T>(std::move(std::get<1>(outcome)));
}

}  // namespace briva::coach
