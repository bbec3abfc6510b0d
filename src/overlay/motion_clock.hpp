#pragma once
// The overlay-motion worker's clock: frame deadlines, animation time and the
// centre guide's hide instant all come from here, so a test can step frames
// by hand instead of waiting for them.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace briva::overlay {

using MotionInstant = std::chrono::steady_clock::time_point;

class MotionClock {
 public:
  virtual ~MotionClock() = default;
  virtual MotionInstant now() const = 0;
  // With `lock` (the mailbox lock) held: sleeps until `wake` is notified,
  // or, with a deadline, until the deadline has passed on this clock.
  virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, std::optional<MotionInstant> deadline) = 0;
};

// The steady clock of the machine.
std::shared_ptr<MotionClock> steady_motion_clock();

// Seconds between two instants.
inline double seconds_between(MotionInstant from, MotionInstant to) { return std::chrono::duration<double>(to - from).count(); }

}  // namespace briva::overlay
