#pragma once
// A notifier for waking waiters across threads. notify_one keeps one
// wake-up for the next waiter when nobody waits, so a signal given before
// the waiter arrives is not lost; notify_waiters wakes everyone waiting now.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace briva {

class Notifier {
 public:
  void notify_one() {
    {
      std::lock_guard lock(mutex_);
      if (waiting_ == 0) {
        permit_ = true;
      } else {
        ++wake_one_;
      }
    }
    cv_.notify_all();
  }
  void notify_waiters() {
    {
      std::lock_guard lock(mutex_);
      ++epoch_;
    }
    cv_.notify_all();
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
};

}  // namespace briva
