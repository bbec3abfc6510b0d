#pragma once
// Geometry rules of the overlay window `main`: rectangles in physical pixels
// of the virtual desktop (double precision), the monitors it may live on,
// the monitor a rectangle belongs to, clamping into a work area and the
// default placements. Pure functions, except the two readers of the shell.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/shell/app.hpp"

namespace briva::overlay {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

struct MonitorInfo {
  std::string name;  // the shell's name, else "{x},{y}" of its position
  Rect work_area;
  double dpr = 1.0;
  Rect bounds;
  bool is_primary = false;
};

struct MonitorSnapshot {
  std::vector<MonitorInfo> monitors;  // sorted: work-area left, top, then name
  Rect window_rect;                   // the overlay's outer rectangle
  std::size_t current = 0;            // index of the overlay's monitor
  std::shared_ptr<shell::Window> window;  // the overlay the rectangle was read from
};

// A pointer gesture's frame: the work area of the overlay's monitor, the
// overlay, the scale factor and the gesture's motion generation.
struct OverlayGeometry {
  Rect work_area;
  Rect rect;
  double dpr = 1.0;
  std::uint64_t generation = 0;
};
// {minX, minY, maxX, maxY, x, y, width, height, dpr, generation}, in this order.
shell::Json overlay_geometry_json(const OverlayGeometry& geometry);

// Finite, each value at most 10,000,000 in magnitude, width and height >= 1.
bool valid_rect(const Rect& rect);
// Finite and within [0.1, 16].
bool valid_scale(double dpr);
// Half away from zero.
double round_half_away(double value);

// Main thread: the window's outer rectangle; "overlay HWND is no longer
// valid" once the window is gone.
Result<Rect> read_overlay_outer_rect(const shell::Window& window);
// Main thread: the usable monitors and the overlay's place among them.
Result<MonitorSnapshot> snapshot_overlay_monitors(const shell::App& app);
// The monitor whose work area the rectangle overlaps most; ties keep the
// earlier one; no overlap at all goes to the first primary monitor (0 without one).
std::size_t pick_monitor_for_rect(const std::vector<MonitorInfo>& monitors, const Rect& rect);

// Size between the overlay's minimum (320 x 400 logical, never wider or
// taller than the area) and the area, then position inside the area.
Rect clamp_overlay_rect(const Rect& area, double dpr, Rect rect);
Rect round_and_clamp(const Rect& area, double dpr, Rect rect);
Rect centered_overlay_rect(const Rect& area, double dpr, double width, double height);
// The overlay's native minimum size on a monitor: (width, height).
std::pair<double, double> overlay_minimum_size(const Rect& area, double dpr);
// The left edge that centres a window of `width` on the whole monitor when
// `x` is within 12 px (times the scale factor) of it; otherwise `x`.
double snap_to_monitor_centre(const MonitorInfo& monitor, double x, double width);

// Truncated toward zero and saturated to signed 32 bits; NaN is 0.
std::int32_t saturate_to_i32(double value);
// Moves any window to a physical position (saturated as above); the shell's
// error as its text.
Status set_window_physical_position(shell::Window& window, double x, double y);

// A new meeting's overlay: 560 x 400 logical, centred horizontally, its top
// 16 logical pixels below the work area's top.
Rect new_meeting_rect(const MonitorInfo& monitor);

}  // namespace briva::overlay
