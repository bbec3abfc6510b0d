#pragma once
// The time of a capture pipeline: its stats interval and the wait for its
// session run on an injected clock, the same monotonic clock the capture
// threads date their packets with.
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/shell/async.hpp"

namespace briva::meeting {

class PipelineClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  virtual ~PipelineClock() = default;
  virtual Instant now() = 0;
  // Completes at `at` (at once when it has passed); cancellable, so it can be raced.
  virtual shell::Task<void> sleep_until(Instant at) = 0;
};

class SteadyPipelineClock final : public PipelineClock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  shell::Task<void> sleep_until(Instant at) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, at);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
};

}  // namespace briva::meeting
