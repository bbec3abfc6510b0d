#pragma once
// The clocks of the capture code. Every capture timestamp is an instant of
// the process's monotonic clock; the performance counter is the finer clock
// that the sound system dates its buffers with. Both are injected so tests
// run on a manual clock.
#include <chrono>
#include <cstdint>

#include "base/result.hpp"

namespace briva::audio {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual Instant now() = 0;
  virtual void sleep_for(Duration duration) = 0;
};

class PerformanceCounter {
 public:
  virtual ~PerformanceCounter() = default;
  virtual Result<std::uint64_t> frequency() = 0;  // ticks per second
  virtual Result<std::uint64_t> now() = 0;
};

// std::chrono::steady_clock and a real sleep.
class SteadyClock final : public MonotonicClock {
 public:
  Instant now() override;
  void sleep_for(Duration duration) override;
};

// The monotonic clock in 100-ns ticks: the scale the sound-system layer
// dates its buffers on.
class SteadyPerformanceCounter final : public PerformanceCounter {
 public:
  Result<std::uint64_t> frequency() override;
  Result<std::uint64_t> now() override;
};

// A duration from a double-precision number of seconds, to the nearest tick.
Duration seconds_f64(double seconds);
// k frames at `rate` as a duration.
Duration frames_duration(std::uint64_t frames, std::uint32_t rate);

}  // namespace briva::audio
