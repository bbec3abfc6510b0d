#include "overlay/motion_clock.hpp"

namespace briva::overlay {

namespace {

class SteadyMotionClock final : public MotionClock {
 public:
  MotionInstant now() const override { return std::chrono::steady_clock::now(); }
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, std::optional<MotionInstant> deadline) override {
    if (deadline) wake.wait_until(lock, *deadline);
    else wake.wait(lock);
  }
};

}  // namespace

std::shared_ptr<MotionClock> steady_motion_clock() { return std::make_shared<SteadyMotionClock>(); }

}  // namespace briva::overlay
