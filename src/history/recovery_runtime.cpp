#include "history/recovery_runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "logging/log.hpp"

namespace briva::history {

namespace {
boost::asio::awaitable<void> recovery_runtime_task(std::weak_ptr<shell::App> weak, std::chrono::milliseconds period) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  std::uint64_t passes = 0;
  for (;;) {
    if (weak.expired()) co_return;
    // The journal repair and deferred finishes run here once the journal lands.
    ++passes;
    log::trace("briva_assistant_lib::meeting_recovery_runtime", "recovery: pass", {{"pass", passes}});
    timer.expires_after(period);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}
}  // namespace

void spawn_recovery_runtime_task(shell::App& app, std::chrono::milliseconds period) {
  boost::asio::co_spawn(app.executor(), recovery_runtime_task(app.weak_from_this(), period), boost::asio::detached);
}

}  // namespace briva::history
