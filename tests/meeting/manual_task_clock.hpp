#pragma once
// A task clock the test moves by hand: sleeps end only when `advance`
// reaches their deadline, never by themselves.
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/oneshot.hpp"
#include "meeting/task_clock.hpp"

namespace briva::meeting::testing {

class ManualTaskClock : public std::enable_shared_from_this<ManualTaskClock> {
 public:
  static std::shared_ptr<ManualTaskClock> make() { return std::make_shared<ManualTaskClock>(); }

  TaskClock clock() {
    auto self = shared_from_this();
    return TaskClock{[self] { return self->now(); }, [self](Duration duration) { return sleep(self, duration); }};
  }
  Instant now() {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // How many sleeps have begun so far.
  std::size_t sleeps_begun() {
    std::lock_guard lock(mutex_);
    return begun_;
  }
  // Moves the time on and ends every sleep that is due.
  void advance(Duration by) {
    std::vector<OneShotSender<bool>> due;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->first <= now_) {
          due.push_back(std::move(it->second));
          it = timers_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& timer : due) timer.send(true);
  }

 private:
  static shell::Task<void> sleep(std::shared_ptr<ManualTaskClock> self, Duration duration) {
    auto [sender, receiver] = make_oneshot<bool>();
    {
      std::lock_guard lock(self->mutex_);
      ++self->begun_;
      if (duration > Duration::zero()) self->timers_.emplace_back(self->now_ + duration, std::move(sender));
    }
    (void)co_await receiver.async_wait();
  }

  std::mutex mutex_;
  Instant now_{};
  std::size_t begun_ = 0;
  std::vector<std::pair<Instant, OneShotSender<bool>>> timers_;
};

}  // namespace briva::meeting::testing
