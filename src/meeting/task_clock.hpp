#pragma once
// The clock of the capture tasks: the instant now and a sleep on the
// runtime. Tests hand in a clock they move by hand.
#include <chrono>
#include <functional>

#include "platform/shell/async.hpp"

namespace briva::meeting {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

struct TaskClock {
  std::function<Instant()> now;
  // Cancellable, so it can be raced.
  std::function<shell::Task<void>(Duration)> sleep_for;
};

// The monotonic clock and the runtime's timers.
inline TaskClock steady_task_clock() {
  return TaskClock{[] { return std::chrono::steady_clock::now(); },
                   [](Duration duration) { return shell::sleep_for(duration); }};
}

// Whole milliseconds from `since` to `now`, truncated; 0 when `now` is earlier.
inline std::uint64_t elapsed_ms(Instant since, Instant now) {
  if (now <= since) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

}  // namespace briva::meeting
