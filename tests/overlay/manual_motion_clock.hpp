#pragma once
// The overlay-motion worker's clock, stepped by hand: time moves only when a
// test advances it, and the test can wait until the worker has done all it
// had to do at the present instant.
#include <memory>
#include <mutex>
#include <optional>

#include "overlay/motion_clock.hpp"
#include "overlay/overlay_motion.hpp"

namespace briva::overlay::testing {

class ManualMotionClock final : public MotionClock {
 public:
  explicit ManualMotionClock(OverlayMotionRuntime& runtime) : runtime_(runtime) {}

  MotionInstant now() const override;
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, std::optional<MotionInstant> deadline) override;

  // Moves time on and wakes the worker when its deadline has come.
  void advance(std::chrono::nanoseconds by);
  // Whether the worker waits with nothing left to do before its deadline
  // (or before a wake, without one).
  bool settled() const;
  // The worker's last wait had no deadline: it sleeps until woken.
  bool waits_untimed() const;

 private:
  OverlayMotionRuntime& runtime_;
  mutable std::mutex mutex_;  // after the mailbox lock
  MotionInstant now_{std::chrono::hours(1)};
  bool waiting_ = false;
  std::optional<MotionInstant> deadline_;
  std::uint64_t generation_at_wait_ = 0;
  bool waited_ = false;
};

}  // namespace briva::overlay::testing
