#pragma once
// A broadcast of one value: the sender publishes at most once and is then
// dropped. Every receiver sees either the value and then the end, or the
// end while nothing was decided (the sender vanished unpublished).
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async_wait_list.hpp"

namespace briva {

namespace detail {
template <class T>
struct SingleBroadcastCore {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<T> value;
  bool ended = false;
  AsyncWaitList tasks{mutex};
};
}  // namespace detail

template <class T>
class SingleBroadcastSender {
 public:
  // A sender of no broadcast: publishing and dropping it do nothing.
  SingleBroadcastSender() = default;
  explicit SingleBroadcastSender(std::shared_ptr<detail::SingleBroadcastCore<T>> core) : core_(std::move(core)) {}
  SingleBroadcastSender(SingleBroadcastSender&&) noexcept = default;
  SingleBroadcastSender& operator=(SingleBroadcastSender&& other) noexcept {
    if (this != &other) {
      end(std::nullopt);
      core_ = std::move(other.core_);
    }
    return *this;
  }
  SingleBroadcastSender(const SingleBroadcastSender&) = delete;
  SingleBroadcastSender& operator=(const SingleBroadcastSender&) = delete;
  ~SingleBroadcastSender() { end(std::nullopt); }

  // Publishes the value and ends the broadcast; false when already ended.
  bool publish(T value) { return end(std::move(value)); }

 private:
  bool end(std::optional<T> value) {
    if (!core_) return false;
    std::vector<AsyncResume> resumes;
    {
      std::lock_guard lock(core_->mutex);
      core_->value = std::move(value);
      core_->ended = true;
      resumes = core_->tasks.take_all();
    }
    core_->cv.notify_all();
    resume_all(std::move(resumes));
    core_.reset();
    return true;
  }
  std::shared_ptr<detail::SingleBroadcastCore<T>> core_;
};

// Copies are independent receivers: each sees the value once.
template <class T>
class SingleBroadcastReceiver {
 public:
  explicit SingleBroadcastReceiver(std::shared_ptr<detail::SingleBroadcastCore<T>> core) : core_(std::move(core)) {}

  // The value the first time, then nullopt (the end); waits while undecided.
  std::optional<T> recv() {
    std::unique_lock lock(core_->mutex);
    core_->cv.wait(lock, [&] { return core_->ended; });
    return take_locked();
  }

  // The task form of recv; throws operation_aborted when cancelled.
  boost::asio::awaitable<std::optional<T>> async_recv() {
    auto core = core_;
    // A plain pointer, as in OneShotReceiver::async_wait.
    co_await core->tasks.async_wait([raw = core.get()] { return raw->ended; }, boost::asio::use_awaitable);
    std::lock_guard lock(core->mutex);
    co_return take_locked();
  }

 private:
  std::optional<T> take_locked() {
    if (seen_ || !core_->value) return std::nullopt;
    seen_ = true;
    return core_->value;
  }
  std::shared_ptr<detail::SingleBroadcastCore<T>> core_;
  bool seen_ = false;
};

template <class T>
std::pair<SingleBroadcastSender<T>, SingleBroadcastReceiver<T>> make_single_broadcast() {
  auto core = std::make_shared<detail::SingleBroadcastCore<T>>();
  return {SingleBroadcastSender<T>(core), SingleBroadcastReceiver<T>(core)};
}

}  // namespace briva
