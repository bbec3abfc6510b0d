#pragma once
// A one-shot cancellation for tasks. The sender fires it explicitly or by
// being dropped; the receiver can be asked at once (fired) or awaited (wait),
// and any number of waits, in turn or together, all see the one firing.
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace briva {

namespace detail {
struct CancelState {
  using Bell = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  std::mutex mutex;
  bool fired = false;
  std::shared_ptr<Bell> bell;  // made by the first waiter; closed by the firing

  void fire() {
    std::shared_ptr<Bell> ringing;
    {
      std::lock_guard lock(mutex);
      if (fired) return;
      fired = true;
      ringing = bell;
    }
    // Closing wakes every waiter, present and future.
    if (ringing) ringing->close();
  }
};
}  // namespace detail

class CancelSender {
 public:
  explicit CancelSender(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
  CancelSender(CancelSender&&) noexcept = default;
  CancelSender& operator=(CancelSender&& other) noexcept {
    if (this != &other) {
      fire();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  CancelSender(const CancelSender&) = delete;
  CancelSender& operator=(const CancelSender&) = delete;
  ~CancelSender() { fire(); }

  void fire() {
    if (auto state = std::exchange(state_, nullptr)) state->fire();
  }

 private:
  std::shared_ptr<detail::CancelState> state_;
};

class CancelReceiver {
 public:
  explicit CancelReceiver(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}

  bool fired() const {
    std::lock_guard lock(state_->mutex);
    return state_->fired;
  }

  // Completes once fired (at once when it already was). Cancellable, so it
  // can be raced against other operations.
  boost::asio::awaitable<void> wait() const {
    auto state = state_;
    std::shared_ptr<detail::CancelState::Bell> bell;
    {
      auto executor = co_await boost::asio::this_coro::executor;
      std::lock_guard lock(state->mutex);
      if (state->fired) co_return;
      if (!state->bell) state->bell = std::make_shared<detail::CancelState::Bell>(executor, 0);
      bell = state->bell;
    }
    // Nothing is ever sent: the close at the firing ends the wait.
    (void)co_await bell->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  }

 private:
  std::shared_ptr<detail::CancelState> state_;
};

inline std::pair<CancelSender, CancelReceiver> make_cancel_signal() {
  auto state = std::make_shared<detail::CancelState>();
  return {CancelSender(state), CancelReceiver(state)};
}

}  // namespace briva
