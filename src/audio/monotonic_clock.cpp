/*
 * Backs both clock interfaces with std::chrono::steady_clock, so instants and counter ticks share
 * one time base, and turns seconds or frame counts into durations.
 */
#include "audio/monotonic_clock.hpp"

#include <thread>

namespace briva::audio {

Instant SteadyClock::now() { return std::chrono::steady_clock::now(); }

void SteadyClock::sleep_for(Duration duration) { std::this_thread::sleep_for(duration); }

Result<std::uint64_t> SteadyPerformanceCounter::frequency() { return std::uint64_t{10'000'000}; }

Result<std::uint64_t> SteadyPerformanceCounter::now() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  // Integer division drops the remainder: 1,234 ns gives 12 ticks.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100);
}

Duration seconds_f64(double seconds) {
  return std::chrono::round<Duration>(std::chrono::duration<double>(seconds));
}

Duration frames_duration(std::uint64_t frames, std::uint32_t rate) {
  // 480 frames at 48,000 Hz give 0.01 s, or 10 ms.
  return seconds_f64(static_cast<double>(frames) / static_cast<double>(rate));
}

}  // namespace briva::audio
