/*
 * Turns the shell's monitors and the overlay's position into checked rectangles, and computes
 * where the overlay may go. snapshot_overlay_monitors reads the window, drops unusable monitors,
 * sorts the rest and picks the one the overlay is on. The placement functions take a work area and
 * a scale, round to whole pixels and then clamp, with size settled before position. Nothing here
 * keeps state between calls.
 */
#include "overlay/overlay_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include <fmt/format.h>

namespace briva::overlay {

namespace {

constexpr double kMaxCoordinate = 10'000'000.0;

Rect to_rect(const shell::PhysicalRect& r) {
  return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width), static_cast<double>(r.height)};
}

// Orders the monitors as "monitor-previous" and "monitor-next" walk them.
bool monitor_before(const MonitorInfo& a, const MonitorInfo& b) {
  // strong_order gives doubles a total order, as std::sort needs a consistent comparison. A
  // monitor at x -1920 comes before one at 0; y and then the name decide between equals.
  if (auto c = std::strong_order(a.work_area.x, b.work_area.x); c != 0) return c < 0;
  if (auto c = std::strong_order(a.work_area.y, b.work_area.y); c != 0) return c < 0;
  return a.name < b.name;
}

}  // namespace

bool valid_rect(const Rect& r) {
  // NaN and infinities fail isfinite, while a value of exactly 10,000,000 still passes.
  for (double v : {r.x, r.y, r.width, r.height})
    if (!std::isfinite(v) || std::fabs(v) > kMaxCoordinate) return false;
  return r.width >= 1 && r.height >= 1;
}

bool valid_scale(double dpr) { return std::isfinite(dpr) && dpr >= 0.1 && dpr <= 16.0; }

double round_half_away(double value) { return std::round(value); }

Result<Rect> read_overlay_outer_rect(const shell::Window& window) {
  if (window.is_closed()) return err("overlay HWND is no longer valid");
  if (auto handle = window.native_handle(); !handle) return err("overlay HWND: " + handle.error());
  auto position = window.outer_position();
  if (!position) return err("read overlay outer rectangle: " + position.error());
  auto size = window.outer_size();
  if (!size) return err("read overlay outer rectangle: " + size.error());
  return Rect{static_cast<double>(position->x), static_cast<double>(position->y), static_cast<double>(size->width),
              static_cast<double>(size->height)};
}

Result<MonitorSnapshot> snapshot_overlay_monitors(const shell::App& app) {
  auto window = app.get_window("main");
  if (!window) return err("overlay main window is missing");
  auto rect = read_overlay_outer_rect(*window);
  if (!rect) return err(rect.error());
  auto enumeration = app.monitor_layout().enumerate();
  if (!enumeration) return err("enumerate monitors: " + enumeration.error());
  std::optional<shell::Monitor> primary;
  // The primary index comes from the enumeration, so it is checked against the list before use; an
  // index out of range means no primary.
  if (enumeration->primary && *enumeration->primary < enumeration->monitors.size()) primary = enumeration->monitors[*enumeration->primary];
  MonitorSnapshot snapshot;
  snapshot.window_rect = *rect;
  snapshot.window = window;
  for (const auto& monitor : enumeration->monitors) {
    MonitorInfo info;
    info.work_area = to_rect(monitor.work_area);
    info.dpr = monitor.scale_factor;
    if (!valid_rect(info.work_area) || !valid_scale(info.dpr)) continue;
    info.bounds = to_rect(monitor.bounds);
    info.name = monitor.name.empty() ? fmt::format("{},{}", monitor.bounds.x, monitor.bounds.y) : monitor.name;
    // Matched by the origin of the bounds, so entries that share the primary's origin all count as
    // primary.
    info.is_primary = primary && primary->bounds.x == monitor.bounds.x && primary->bounds.y == monitor.bounds.y;
    snapshot.monitors.push_back(std::move(info));
  }
  std::sort(snapshot.monitors.begin(), snapshot.monitors.end(), monitor_before);
  if (snapshot.monitors.empty()) return err("no usable monitor work area");
  // The index refers to the sorted list, so it can only be picked after the sort and once the list
  // is known not to be empty.
  snapshot.current = pick_monitor_for_rect(snapshot.monitors, snapshot.window_rect);
  return snapshot;
}

// The first primary is the starting choice and stays if nothing overlaps. A rectangle from x 1800
// to 2360 across monitors 0 to 1920 and 1920 to 3840 overlaps them by 120 and 440, so at equal
// heights the second wins.
std::size_t pick_monitor_for_rect(const std::vector<MonitorInfo>& monitors, const Rect& rect) {
  std::size_t best = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].is_primary) {
      best = i;
      break;
    }
  }
  double best_area = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& a = monitors[i].work_area;
    // Gaps are cut to zero in each direction; otherwise two negative extents would multiply into a
    // positive area for a monitor that lies diagonally away.
    const double h = std::max(0.0, std::min(rect.y + rect.height, a.y + a.height) - std::max(rect.y, a.y));
    const double w = std::max(0.0, std::min(rect.x + rect.width, a.x + a.width) - std::max(rect.x, a.x));
    if (h * w > best_area) {
      best_area = h * w;
      best = i;
    }
  }
  return best;
}

// At scale 1.5 the minimum is 480 x 600, but on an area 580 high it becomes 480 x 580. Capping at
// the area keeps the lower bound of the size clamp from passing its upper one, which std::clamp
// requires.
std::pair<double, double> overlay_minimum_size(const Rect& area, double dpr) {
  return {std::min(round_half_away(320 * dpr), area.width), std::min(round_half_away(400 * dpr), area.height)};
}

Rect clamp_overlay_rect(const Rect& area, double dpr, Rect r) {
  const auto [min_width, min_height] = overlay_minimum_size(area, dpr);
  r.width = std::clamp(r.width, min_width, area.width);
  r.height = std::clamp(r.height, min_height, area.height);
  // Uses the width already clamped above, so the far edge fits too: with an area from 0 to 1920
  // and width 560, x 1500 becomes 1360.
  r.x = std::clamp(r.x, area.x, area.x + area.width - r.width);
  r.y = std::clamp(r.y, area.y, area.y + area.height - r.height);
  return r;
}

// Rounding comes first, because rounding after the clamp could push an edge back out of the area.
Rect round_and_clamp(const Rect& area, double dpr, Rect r) {
  r = {round_half_away(r.x), round_half_away(r.y), round_half_away(r.width), round_half_away(r.height)};
  return clamp_overlay_rect(area, dpr, r);
}

Rect centered_overlay_rect(const Rect& area, double dpr, double width, double height) {
  Rect r = round_and_clamp(area, dpr, Rect{area.x, area.y, width, height});
  // The rectangle starts at the area's corner, so only half the spare room is added: 1920 less 560
  // leaves 1360, a shift of 680.
  r.x += round_half_away((area.width - r.width) * 0.5);
  r.y += round_half_away((area.height - r.height) * 0.5);
  return r;
}

// Centres on the full bounds, not the work area, so a taskbar at the side does not move the
// target. The reach is inclusive and scales: 18 px at 1.5. Out of reach, x comes back unchanged,
// and snapped_drag_left relies on that for its exact comparison.
double snap_to_monitor_centre(const MonitorInfo& monitor, double x, double width) {
  const double centred = monitor.bounds.x + (monitor.bounds.width - width) * 0.5;
  return std::fabs(x - centred) <= 12 * monitor.dpr ? centred : x;
}

// Converting an out-of-range double to an integer is undefined, so the limits are tested first.
// NaN needs its own test because it fails both comparisons. 3e9 gives 2147483647 and -2.7 gives
// -2.
std::int32_t saturate_to_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

Status set_window_physical_position(shell::Window& window, double x, double y) {
  return window.set_position(shell::PhysicalPosition{saturate_to_i32(x), saturate_to_i32(y)});
}

shell::Json overlay_geometry_json(const OverlayGeometry& g) {
  shell::Json out = shell::Json::object();
  out["minX"] = g.work_area.x;
  out["minY"] = g.work_area.y;
  // The far edge of the area, not the largest allowed x; the window's width still has to be
  // subtracted for that.
  out["maxX"] = g.work_area.x + g.work_area.width;
  out["maxY"] = g.work_area.y + g.work_area.height;
  out["x"] = g.rect.x;
  out["y"] = g.rect.y;
  out["width"] = g.rect.width;
  out["height"] = g.rect.height;
  out["dpr"] = g.dpr;
  out["generation"] = g.generation;
  return out;
}

// At scale 1.5 on a 1920 x 1040 area at the origin this gives 840 x 600 at x 540, y 24. On an area
// only 580 high the height shrinks to 580 and the top moves up to 0.
Rect new_meeting_rect(const MonitorInfo& monitor) {
  const auto& a = monitor.work_area;
  const double width = 560 * monitor.dpr;
  const double height = 400 * monitor.dpr;
  Rect r{a.x + (a.width - width) * 0.5, round_half_away(a.y + 16 * monitor.dpr), width, height};
  return round_and_clamp(a, monitor.dpr, r);
}

}  // namespace briva::overlay
