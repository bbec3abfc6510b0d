#pragma once
// The time of a coach request: its deadlines and pauses run on an injected
// clock, and its limits are parameters (the product's values by default).
#include <chrono>
#include <memory>

#include "platform/shell/async.hpp"

namespace briva::coach {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class CoachClock {
 public:
  virtual ~CoachClock() = default;
  virtual Instant now() = 0;
  // Cancellable, so it can be raced.
  virtual shell::Task<void> sleep_for(Duration duration) = 0;
};

// The monotonic clock and the runtime's timers.
class SteadyCoachClock final : public CoachClock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  shell::Task<void> sleep_for(Duration duration) override { return shell::sleep_for(duration); }
};

struct CoachTimings {
  std::chrono::milliseconds legacy_request = std::chrono::seconds(120);  // the whole exchange, stream included
  std::chrono::milliseconds full_context_request = std::chrono::seconds(660);
  std::chrono::milliseconds upload_window = std::chrono::seconds(660);  // parts, seal and the post after them
  std::chrono::milliseconds contract_check = std::chrono::seconds(5);
  std::chrono::milliseconds discard = std::chrono::seconds(5);
  std::chrono::milliseconds recovery_window = std::chrono::seconds(8);
  std::chrono::milliseconds status_poll = std::chrono::seconds(1);
  std::chrono::milliseconds poll_pause = std::chrono::milliseconds(300);
};

// What is left of `deadline` at `now`, never negative, in whole milliseconds
// rounded up so a sliver of time is not a zero time-out.
std::chrono::milliseconds time_left(Instant now, Instant deadline);

}  // namespace briva::coach
