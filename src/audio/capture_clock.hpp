#pragma once
// Puts the sound system's buffer times (performance-counter positions in
// 100-ns units) on the process's monotonic clock.
#include <cstdint>
#include <optional>

#include "audio/monotonic_clock.hpp"
#include "base/result.hpp"

namespace briva::audio {

struct CaptureClock {
  std::uint64_t qpc_100ns = 0;  // the counter at the anchor, 100-ns units
  Instant instant{};            // the same moment on the monotonic clock

  // Anchors the counter at the midpoint of its read; the counter's error
  // when either query fails.
  static Result<CaptureClock> create(PerformanceCounter& counter, MonotonicClock& clock);

  // The instant of a counter position; absent when it cannot be represented.
  std::optional<Instant> instant_at(std::uint64_t position_100ns) const;
};

}  // namespace briva::audio
