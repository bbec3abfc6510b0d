#pragma once
// The managed record of capture protection: the stealth mode and the
// screenshot holds behind a state lock, and the job lock that makes every
// protection job (stealth change, re-apply, show-and-protect, screenshot
// hold and release) run alone.
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

#include "platform/shell/app.hpp"

namespace briva::overlay {

struct ProtectionState {
  bool enabled = true;
  std::set<std::uint64_t> holds;
  std::uint64_t last_hold = 0;
  // What the windows get: stealth on, or a screenshot in progress.
  bool effective_exclusion() const { return enabled || !holds.empty(); }
};

struct ProtectionRuntime {
  explicit ProtectionRuntime(bool stealth) { state.enabled = stealth; }
  std::mutex mutex;  // the job lock: held for the whole of a protection job
  std::mutex state_mutex;  // over `state`; short sections, never across a job
  ProtectionState state;
};

// The next hold token, stored back in last_hold: one past the last,
// wrapping from the largest value to 1 (0 is never a token).
inline std::uint64_t next_hold_token(ProtectionState& state) {
  state.last_hold = state.last_hold == std::numeric_limits<std::uint64_t>::max() ? 1 : state.last_hold + 1;
  return state.last_hold;
}

// The managed runtime; the setup manages it before any window is protected.
inline std::shared_ptr<ProtectionRuntime> require_protection_runtime(const shell::App& app) { return app.try_state<ProtectionRuntime>(); }

// The stored mode, read under the state lock (on when nothing is managed).
inline bool current_stealth_mode(const shell::App& app) {
  auto runtime = require_protection_runtime(app);
  if (!runtime) return true;
  std::lock_guard lock(runtime->state_mutex);
  return runtime->state.enabled;
}

}  // namespace briva::overlay
