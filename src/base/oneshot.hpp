#pragma once
// One-shot reply channel. A sender dropped without sending closes the
// channel, so a waiter never hangs on a job that was thrown away. Threads
// block in wait; tasks suspend in async_wait.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async_wait_list.hpp"

namespace briva {

namespace detail {
template <class T>
struct OneShotCore {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<T> value;
  bool closed = false;
  AsyncWaitList tasks{mutex};
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  // A sender of no channel: sending and dropping it do nothing.
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<detail::OneShotCore<T>> core) : core_(std::move(core)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  // The sender assigned over is dropped first, so its receiver sees the end.
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      finish(std::nullopt);
      core_ = std::move(other.core_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { finish(std::nullopt); }

  void send(T value) { finish(std::move(value)); }

 private:
  void finish(std::optional<T> value) {
    if (!core_) return;
    std::vector<AsyncResume> resumes;
    {
      std::lock_guard lock(core_->mutex);
      core_->value = std::move(value);
      core_->closed = true;
      resumes = core_->tasks.take_all();
    }
    core_->cv.notify_all();
    resume_all(std::move(resumes));
    core_.reset();
  }
  std::shared_ptr<detail::OneShotCore<T>> core_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotCore<T>> core) : core_(std::move(core)) {}

  // The value, or nullopt when the sender was dropped unsent.
  std::optional<T> wait() {
    std::unique_lock lock(core_->mutex);
    core_->cv.wait(lock, [&] { return core_->closed; });
    return std::move(core_->value);
  }
  // The task form of wait; throws operation_aborted when cancelled.
  boost::asio::awaitable<std::optional<T>> async_wait() {
    auto core = core_;
    // The predicate holds a plain pointer (the frame keeps `core`): g++ 12
    // destroys a temporary inside a co_await expression twice.
    co_await core->tasks.async_wait([raw = core.get()] { return raw->closed; }, boost::asio::use_awaitable);
    std::lock_guard lock(core->mutex);
    co_return std::move(core->value);
  }
  bool ready() const {
    std::lock_guard lock(core_->mutex);
    return core_->closed;
  }

 private:
  std::shared_ptr<detail::OneShotCore<T>> core_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto core = std::make_shared<detail::OneShotCore<T>>();
  return {OneShotSender<T>(core), OneShotReceiver<T>(core)};
}

}  // namespace briva
