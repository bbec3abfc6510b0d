#pragma once
// A mutual-exclusion lock for tasks: waiting for it suspends the task
// instead of blocking a thread. Waiters get the lock in arrival order; a
// waiter whose task is cancelled leaves the queue without ever holding it.
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async_wait_list.hpp"

namespace briva {

class AsyncMutex {
 public:
  // Releases the lock when destroyed; movable, not copyable.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release() {
      if (mutex_) std::exchange(mutex_, nullptr)->unlock();
    }
    bool owns_lock() const { return mutex_ != nullptr; }

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Completes with no error once the caller holds the lock, or with
  // operation_aborted when cancelled while waiting.
  template <class Token>
  auto async_lock(Token&& token);

  // Waits for the lock; throws operation_aborted when the task is cancelled.
  boost::asio::awaitable<Guard> lock();

  bool try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) return false;
    locked_ = true;
    return true;
  }

  void unlock() {
    std::vector<AsyncResume> next;
    {
      std::lock_guard lock(mutex_);
      // The lock passes straight to the first waiter.
      next = waiters_.take_one();
      if (next.empty()) locked_ = false;
    }
    resume_all(std::move(next));
  }

 private:
  std::mutex mutex_;
  bool locked_ = false;
  AsyncWaitList waiters_{mutex_};
};

template <class Token>
auto AsyncMutex::async_lock(Token&& token) {
  return waiters_.async_wait(
      [this] {
        if (locked_) return false;
        locked_ = true;
        return true;
      },
      std::forward<Token>(token));
}

inline boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await async_lock(boost::asio::use_awaitable);
  co_return Guard(this);
}

}  // namespace briva
