#pragma once
// A notifier for waking waiters across threads and tasks. notify_one keeps
// one wake-up for the next waiter when nobody waits, so a signal given
// before the waiter arrives is not lost; notify_waiters wakes everyone
// waiting now. Threads block in wait_for; tasks suspend in async_wait.
// A task that checks shared state before it waits arms the wait first, so a
// notify_waiters between its check and its wait still wakes it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async_wait_list.hpp"

namespace briva {

class Notifier {
 public:
  void notify_one() {
    std::vector<AsyncResume> resumes;
    {
      std::lock_guard lock(mutex_);
      if (!tasks_.empty()) {
        resumes = tasks_.take_one();
      } else if (waiting_ == 0) {
        permit_ = true;
      } else {
        ++wake_one_;
      }
    }
    resume_all(std::move(resumes));
    cv_.notify_all();
  }
  void notify_waiters() {
    std::vector<AsyncResume> resumes;
    {
      std::lock_guard lock(mutex_);
      ++epoch_;
      resumes = tasks_.take_all();
    }
    resume_all(std::move(resumes));
    cv_.notify_all();
  }
  // Suspends the task until woken (or takes the kept wake-up); throws
  // operation_aborted when the task is cancelled while waiting.
  boost::asio::awaitable<void> async_wait() {
    co_await tasks_.async_wait(
        [this] {
          if (!permit_) return false;
          permit_ = false;
          return true;
        },
        boost::asio::use_awaitable);
  }
  // A wait armed now: notify_waiters from here on completes it.
  struct Armed {
    std::uint64_t epoch = 0;
  };
  Armed arm() {
    std::lock_guard lock(mutex_);
    return Armed{epoch_};
  }
  // As async_wait, and also done at once when notify_waiters ran since `armed`.
  boost::asio::awaitable<void> async_wait(Armed armed) {
    co_await tasks_.async_wait(
        [this, armed] {
          if (epoch_ != armed.epoch) return true;
          if (!permit_) return false;
          permit_ = false;
          return true;
        },
        boost::asio::use_awaitable);
  }
  // Returns false on timeout.
  bool wait_for(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    if (permit_) {
      permit_ = false;
      return true;
    }
    const auto epoch = epoch_;
    ++waiting_;
    bool woken = cv_.wait_for(lock, timeout, [&] { return epoch_ != epoch || wake_one_ > 0; });
    --waiting_;
    if (woken && epoch_ == epoch) --wake_one_;
    return woken;
  }
  void wait() {
    while (!wait_for(std::chrono::hours(24))) {
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool permit_ = false;
  std::uint64_t epoch_ = 0;
  std::uint64_t wake_one_ = 0;
  std::uint32_t waiting_ = 0;
  AsyncWaitList tasks_{mutex_};
};

}  // namespace briva
