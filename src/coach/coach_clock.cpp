/*
 * Turns a deadline into a time-out: 1.2 ms left gives 2 ms, a deadline already reached gives 0.
 */
#include "coach/coach_clock.hpp"

namespace briva::coach {

std::chrono::milliseconds time_left(Instant now, Instant deadline) {
  if (deadline <= now) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

}  // namespace briva::coach
