/*
 * Ties one performance-counter reading to a monotonic instant, then converts positions by their
 * distance from that pair. Creation reads the clock on both sides of the counter; conversion
 * scales 100-ns units to nanoseconds and adds or subtracts them. With the anchor at 1,000,
 * position 1,250 lies 25,000 ns after the instant and position 900 lies 10,000 ns before it.
 */
#include "audio/capture_clock.hpp"

#include <limits>

namespace briva::audio {
namespace {
__extension__ using Wide = unsigned __int128;
}  // namespace

Result<CaptureClock> CaptureClock::create(PerformanceCounter& counter, MonotonicClock& clock) {
  auto frequency = counter.frequency();
  if (!frequency) return err(frequency.error());
  if (*frequency == 0) return err("performance counter frequency is zero");
  const Instant t0 = clock.now();
  auto ticks = counter.now();
  if (!ticks) return err(ticks.error());
  const Duration elapsed = clock.now() - t0;
  CaptureClock anchored;
  // Clock reads 4 µs apart put the anchor 2 µs after t0, which bounds the pairing error to half
  // the gap.
  anchored.instant = t0 + elapsed / 2;
  // The product needs 128 bits: at 10 MHz it would pass 64 bits after about 51 hours of ticks.
  anchored.qpc_100ns = static_cast<std::uint64_t>(static_cast<Wide>(*ticks) * 10'000'000U / *frequency);
  return anchored;
}

std::optional<Instant> CaptureClock::instant_at(std::uint64_t position_100ns) const {
  const bool ahead = position_100ns >= qpc_100ns;
  // Taking the smaller from the larger keeps the unsigned difference from wrapping.
  const std::uint64_t distance = ahead ? position_100ns - qpc_100ns : qpc_100ns - position_100ns;
  if (distance > std::numeric_limits<std::uint64_t>::max() / 100) return std::nullopt;
  const std::uint64_t nanos = distance * 100;
  using Rep = Duration::rep;
  static_assert(std::is_same_v<Duration::period, std::nano>);
  if (nanos > static_cast<std::uint64_t>(std::numeric_limits<Rep>::max())) return std::nullopt;
  const Rep offset = static_cast<Rep>(nanos);
  const Rep base = instant.time_since_epoch().count();
  if (ahead) {
    // The offset is subtracted from the limit because adding it to the base first could overflow,
    // which is undefined for signed values.
    if (base > std::numeric_limits<Rep>::max() - offset) return std::nullopt;
    return Instant(Duration(base + offset));
  }
  if (base < std::numeric_limits<Rep>::min() + offset) return std::nullopt;
  return Instant(Duration(base - offset));
}

}  // namespace briva::audio
