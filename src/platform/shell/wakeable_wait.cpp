/*
 * Races a timer against a one-slot channel so that a long wait can be cut short.
 */
#include "platform/shell/wakeable_wait.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>

namespace briva::shell {

Task<void> WakeableWait::wait_for(std::chrono::steady_clock::duration duration) {
  using boost::asio::experimental::awaitable_operators::operator||;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  boost::system::error_code timer_error;
  boost::system::error_code wake_error;
  // Whichever finishes first cancels the other. The redirected errors keep cancellation from
  // throwing.
  co_await (timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, timer_error)) ||
            wakes_.async_receive(boost::asio::redirect_error(boost::asio::use_awaitable, wake_error)));
}

// With the slot already full the extra wake is dropped, so several wakes end one wait.
void WakeableWait::wake() { (void)wakes_.try_send(boost::system::error_code{}); }

void add_wake_test_action(App& app, std::string name, std::weak_ptr<WakeableWait> wait) {
  (void)app.add_test_action(std::move(name), [wait](const Json&) -> Result<Json> {
    // The weak pointer keeps the registered action from prolonging the wait's life.
    auto strong = wait.lock();
    if (!strong) return err("wait ended");
    strong->wake();
    return Json(nullptr);
  });
}

}  // namespace briva::shell
