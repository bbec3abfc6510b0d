#pragma once
// Placing the overlay: the worker computes a target and hands it to the main
// thread, which checks that the request is still current (same generation;
// unless forced, the overlay active and not parked; while a held key steps,
// the same keys), clamps it into the work area and applies it with one
// move-and-resize that neither activates nor reorders the window.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "overlay/motion_keys.hpp"
#include "overlay/overlay_geometry.hpp"
#include "overlay/overlay_motion_state.hpp"

namespace briva::overlay {

struct AppliedGeometry {
  bool cancelled = false;  // no longer current: nothing changed
  Rect rect;               // the window's rectangle afterwards
};

// What the main thread needs to apply one target.
struct GeometryRequest {
  std::shared_ptr<shell::App> app;
  std::shared_ptr<OverlayMotionRuntime> runtime;
  std::shared_ptr<shell::Window> window;
  std::uint64_t generation = 0;
  Rect target;
  Rect work_area;
  double dpr = 1.0;
  bool forced = false;  // skips the active and parked gates, not the generation
  std::optional<std::pair<double, double>> minimum;  // a native minimum size to give first
  // While a held key steps: its bindings and the keys the worker last saw.
  std::optional<std::pair<std::vector<OverlayMotionBinding>, KeyPoll>> hold;
};

// Main thread only.
Result<AppliedGeometry> apply_overlay_geometry(const GeometryRequest& request);

// Worker: runs apply_overlay_geometry on the main thread and waits. After an
// applied, unforced result the centre guide is checked; the applied
// rectangle and the monitor are remembered.
Result<AppliedGeometry> dispatch_overlay_geometry(OverlayMotionState& state, const std::shared_ptr<shell::Window>& window, Rect target,
                                                  const MonitorInfo& monitor, bool forced);

}  // namespace briva::overlay
