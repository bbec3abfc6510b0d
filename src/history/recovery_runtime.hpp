#pragma once
// The recovery pass, for the life of the process: 15 s after start and then
// every 15 s it repairs open journals that fell out of step with their
// files (under the recovery lock), then completes the signed-in owner's
// meetings left behind by a crash, a failed finish or a stop whose
// transcript did not reach the backend. Nothing stops it; errors only end
// the current pass or entry.
#include <chrono>
#include <functional>
#include <memory>

#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"

namespace briva::history {

// The wait before each pass. A managed record replaces the real timer
// (tests run the 15 s on a manual clock); the test control surface's
// "recovery-pass" action ends the real wait at once.
struct RecoveryPassTiming {
  std::function<shell::Task<void>(std::chrono::steady_clock::duration)> sleep;
};

void spawn_recovery_runtime_task(shell::App& app, std::chrono::milliseconds period = std::chrono::seconds(15));

}  // namespace briva::history
