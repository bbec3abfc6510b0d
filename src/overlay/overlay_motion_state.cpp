/*
 * Helpers the worker's command handlers share: they drop motion left from an older generation,
 * decide whether the overlay may move, and fetch monitor data from the main thread.
 */
#include "overlay/overlay_motion_state.hpp"

#include "overlay/center_guide.hpp"
#include "records/shortcut_runtime.hpp"

namespace briva::overlay {

void synchronise_generation(OverlayMotionState& state) {
  const auto generation = state.shared->generation.load();
  if (generation == state.seen_generation) return;
  state.seen_generation = generation;
  state.gesture_active = false;
  state.key_poll.reset();
  state.animation.reset();
  state.key_hold.reset();
  hide_center_guide(state);
}

bool overlay_motion_allowed(const shell::App& app) {
  auto shortcuts = app.try_state<records::ShortcutRuntime>();
  return shortcuts && shortcuts->overlay_active.load() && !overlay_marked_parked(app);
}

Result<MonitorSnapshot> take_monitor_snapshot(OverlayMotionState& state) {
  auto& app = state.app;
  // The outer result is empty when the closure gave no result, while the inner one carries the
  // snapshot's own error. The reference to app stays valid because this call waits for the
  // closure.
  auto snapshot = app.run_on_main_thread_wait<Result<MonitorSnapshot>>([&app] { return snapshot_overlay_monitors(app); });
  if (!snapshot) return err("window update worker disconnected");
  return std::move(*snapshot);
}

}  // namespace briva::overlay
