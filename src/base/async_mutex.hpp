#pragma once
// A mutual-exclusion lock for tasks: waiting for it suspends the task
// instead of blocking a thread. Waiters get the lock in arrival order; a
// waiter whose task is cancelled leaves the queue without ever holding it.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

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
    std::function<void(boost::system::error_code)> next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      // The lock passes straight to the first waiter.
      next = std::move(waiters_.front().resume);
      waiters_.pop_front();
    }
    next({});
  }

 private:
  struct Waiter {
    std::uint64_t id;
    std::function<void(boost::system::error_code)> resume;
  };

  void cancel_waiter(std::uint64_t id) {
    std::function<void(boost::system::error_code)> resume;
    {
      std::lock_guard lock(mutex_);
      for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if (it->id == id) {
          resume = std::move(it->resume);
          waiters_.erase(it);
          break;
        }
      }
    }
    if (resume) resume(boost::asio::error::operation_aborted);
  }

  std::mutex mutex_;
  bool locked_ = false;
  std::uint64_t next_id_ = 0;
  std::list<Waiter> waiters_;
};

template <class Token>
auto AsyncMutex::async_lock(Token&& token) {
  return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
      [this](auto handler) {
        using Handler = decltype(handler);
        auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler, boost::asio::system_executor()),
                                        boost::asio::execution::outstanding_work.tracked);
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto resume = [shared, work](boost::system::error_code ec) {
          boost::asio::post(work, [shared, ec]() mutable {
            auto done_slot = boost::asio::get_associated_cancellation_slot(*shared);
            if (done_slot.is_connected()) done_slot.clear();
            std::move (*shared)(ec);
          });
        };
        std::uint64_t id = 0;
        {
          std::lock_guard lock(mutex_);
          if (!locked_) {
            locked_ = true;
          } else {
            id = ++next_id_;
            if (slot.is_connected()) slot.assign([this, id](boost::asio::cancellation_type) { cancel_waiter(id); });
            waiters_.push_back(Waiter{id, resume});
            return;
          }
        }
        resume({});
      },
      token);
}

inline boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await async_lock(boost::asio::use_awaitable);
  co_return Guard(this);
}

}  // namespace briva
