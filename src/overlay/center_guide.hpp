#pragma once
// The centre guide: a thin click-through window "center-guide" that shows a
// dashed vertical line along the monitor's centre for 0.8 s when the
// overlay's centre meets it. The overlay-motion worker decides when; every
// window operation runs on the main thread, under the activation guard so
// the guide never takes the focus.
#include <cstdint>
#include <memory>

#include "base/result.hpp"
#include "overlay/overlay_geometry.hpp"
#include "overlay/overlay_motion_state.hpp"
#include "platform/shell/app.hpp"

namespace briva::overlay {

inline constexpr double kGuideFlashSeconds = 0.8;

shell::WindowConfig center_guide_window_entry();

// Main thread: builds the guide window (hidden, click-through) unless it exists.
Status ensure_center_guide_window(shell::App& app);

struct GuideGeometry {
  double x = 0;
  double y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// 14 px (times the scale factor) wide, the monitor's full height, centred.
GuideGeometry center_guide_geometry(const Rect& monitor_bounds, double dpr);

// Whether a move from `before` to (new_x, new_width) meets the centre line:
// it arrives within 6 px (times the scale factor) of it or crosses it from
// outside that band, or lands on it (within half a pixel) from elsewhere.
bool center_guide_crossing(const Rect& before, double new_x, double new_width, const MonitorInfo& monitor);

// Main thread: places and shows the guide while `generation` is current and
// the overlay may move (checked before and after placing it).
Status show_center_guide(shell::App& app, const OverlayMotionRuntime& runtime, std::uint64_t generation, double dpr, const Rect& bounds);

// Worker: the crossing check against the remembered rectangle; a flash
// shows the guide and sets its hide instant 0.8 s ahead.
void maybe_flash_center_guide(OverlayMotionState& state, double new_x, double new_width, const MonitorInfo& monitor);
// Worker: clears the hide instant and hides the guide if it is shown.
void hide_center_guide(OverlayMotionState& state);
// Worker, once at its start: ensure_center_guide_window on the main thread.
void start_center_guide(OverlayMotionState& state);

}  // namespace briva::overlay
