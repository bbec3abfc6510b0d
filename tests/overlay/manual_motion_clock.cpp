/*
 * Stands in for real time in the worker's waits: the worker records its deadline and sleeps, and a
 * test moves the time and wakes it.
 */
#include "overlay/manual_motion_clock.hpp"

namespace briva::overlay::testing {

MotionInstant ManualMotionClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualMotionClock::wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, std::optional<MotionInstant> deadline) {
  {
    // This lock must be released before the sleep, or advance() and settled() would block on it.
    std::lock_guard own(mutex_);
    waiting_ = true;
    waited_ = true;
    deadline_ = deadline;
    generation_at_wait_ = runtime_.generation.load();
  }
  wake.wait(lock);
  std::lock_guard own(mutex_);
  waiting_ = false;
}

void ManualMotionClock::advance(std::chrono::nanoseconds by) {
  bool due = false;
  {
    // Holding the mailbox keeps the time from moving between the worker's noting its deadline and
    // its falling asleep, which would lose the wake-up. Taking it before mutex_ keeps one lock
    // order throughout.
    std::lock_guard mailbox(runtime_.mutex);
    std::lock_guard own(mutex_);
    now_ += by;
    due = waiting_ && deadline_ && *deadline_ <= now_;
  }
  if (due) runtime_.wake.notify_all();
}

bool ManualMotionClock::settled() const {
  std::lock_guard mailbox(runtime_.mutex);
  std::lock_guard own(mutex_);
  if (!waiting_ || runtime_.generation.load() != generation_at_wait_ || !runtime_.visibility_queue.empty()) return false;
  const bool slots = runtime_.slot_motion || runtime_.slot_geometry || runtime_.slot_height || runtime_.slot_position;
  // With a deadline, filled slots may wait for it; without one, a filled slot means work is still
  // due.
  if (deadline_) return *deadline_ > now_;
  return !slots;
}

bool ManualMotionClock::waits_untimed() const {
  std::lock_guard own(mutex_);
  return waited_ && !deadline_;
}

}  // namespace briva::overlay::testing
