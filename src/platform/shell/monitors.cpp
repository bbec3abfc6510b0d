/*
 * Describes the desktop's screens as rectangles and finds the one a window rectangle belongs to,
 * by overlap first and by distance second. Edges are computed in 64 bits because a position plus a
 * width can exceed 32. The JSON functions check and convert monitors, while MonitorLayout keeps
 * the list, the primary's index and an injected failure under one mutex. Its queries return
 * copies, so an answer stays usable after set replaces the list.
 */
#include "platform/shell/monitors.hpp"

#include <algorithm>
#include <limits>

namespace briva::shell {

namespace {

// The edge is exclusive: x 0 with width 1920 gives 1920, so a neighbour starting at x 1920 touches
// this rectangle without overlapping it.
std::int64_t right(const PhysicalRect& r) { return std::int64_t{r.x} + r.width; }
std::int64_t bottom(const PhysicalRect& r) { return std::int64_t{r.y} + r.height; }

// Squared gap between two rectangles; 0 when they touch or overlap.
std::uint64_t squared_gap(const PhysicalRect& a, const PhysicalRect& b) {
  // At most one of the two differences is positive, depending on which rectangle lies further
  // right, and the 0 covers a shared span. With a from 0 to 100 and b starting at 150, dx is 50;
  // if they share rows, the result is 2500.
  const std::int64_t dx = std::max<std::int64_t>({0, std::int64_t{a.x} - right(b), std::int64_t{b.x} - right(a)});
  const std::int64_t dy = std::max<std::int64_t>({0, std::int64_t{a.y} - bottom(b), std::int64_t{b.y} - bottom(a)});
  return static_cast<std::uint64_t>(dx * dx) + static_cast<std::uint64_t>(dy * dy);
}

Result<PhysicalRect> rect_from_json(const nlohmann::json& j) {
  if (!j.is_object()) return err("a rectangle must be an object");
  for (const char* key : {"x", "y"})
    if (!j.contains(key) || !j[key].is_number_integer()) return err(std::string(key) + " must be an integer");
  // Asks for an unsigned number because a negative size would turn into a huge one when read as
  // uint64.
  for (const char* key : {"width", "height"})
    if (!j.contains(key) || !j[key].is_number_unsigned()) return err(std::string(key) + " must be an unsigned integer");
  const auto x = j["x"].get<std::int64_t>();
  const auto y = j["y"].get<std::int64_t>();
  const auto w = j["width"].get<std::uint64_t>();
  const auto h = j["height"].get<std::uint64_t>();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // Sizes stop at 2147483647 although their fields are unsigned 32-bit. Zero is accepted.
  if (x < kMin || x > kMax || y < kMin || y > kMax || w > kMax || h > kMax) return err("rectangle out of range");
  return PhysicalRect{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::uint32_t>(w),
                      static_cast<std::uint32_t>(h)};
}

nlohmann::json rect_json(const PhysicalRect& r) { return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }

}  // namespace

// The bounds lie flat in the monitor's own object, beside the name, which is why monitor_from_json
// reads them from the object itself.
void to_json(nlohmann::json& j, const Monitor& m) {
  j = rect_json(m.bounds);
  j["name"] = m.name;
  j["work_area"] = rect_json(m.work_area);
  j["scale_factor"] = m.scale_factor;
}

Result<Monitor> monitor_from_json(const nlohmann::json& j) {
  if (!j.is_object()) return err("a monitor must be an object");
  auto bounds = rect_from_json(j);
  if (!bounds) return err(bounds.error());
  Monitor monitor;
  monitor.bounds = *bounds;
  // Without a "work_area" the whole screen counts as usable. A missing name or scale factor keeps
  // the default of Monitor.
  monitor.work_area = *bounds;
  if (j.contains("work_area")) {
    auto work = rect_from_json(j["work_area"]);
    if (!work) return err("work_area: " + work.error());
    monitor.work_area = *work;
  }
  if (j.contains("scale_factor")) {
    if (!j["scale_factor"].is_number()) return err("scale_factor must be a number");
    monitor.scale_factor = j["scale_factor"].get<double>();
  }
  if (j.contains("name")) {
    if (!j["name"].is_string()) return err("name must be a text");
    monitor.name = j["name"].get<std::string>();
  }
  return monitor;
}

std::uint64_t overlap_area(const PhysicalRect& a, const PhysicalRect& b) {
  const std::int64_t w = std::min(right(a), right(b)) - std::max<std::int64_t>(a.x, b.x);
  const std::int64_t h = std::min(bottom(a), bottom(b)) - std::max<std::int64_t>(a.y, b.y);
  // Tested before the casts, since two negative spans would multiply to a positive area. A
  // rectangle from x 1800 to 2200 on a screen ending at 1920 shares 120 columns; with 300 common
  // rows the area is 36000.
  if (w <= 0 || h <= 0) return 0;
  return static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
}

// Starts with one primary screen whose work area is 40 rows shorter than its bounds, so queries
// have an answer before set is called.
MonitorLayout::MonitorLayout() {
  monitors_.push_back(Monitor{"DISPLAY1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0});
  primary_ = 0;
}

void MonitorLayout::set(std::vector<Monitor> monitors, std::optional<std::size_t> primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  // An index outside the list becomes none, for example 2 with two monitors. primary() relies on
  // this when it indexes without a check.
  primary_ = primary && *primary < monitors_.size() ? primary : std::nullopt;
}

std::vector<Monitor> MonitorLayout::monitors() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::optional<Monitor> MonitorLayout::primary() const {
  std::lock_guard lock(mutex_);
  if (!primary_) return std::nullopt;
  return monitors_[*primary_];
}

// The list and the index are read under one lock, so they belong together. An injected failure
// shows only here and in snapshot; the other queries keep answering.
Result<MonitorLayout::Enumeration> MonitorLayout::enumerate() const {
  std::lock_guard lock(mutex_);
  if (enumeration_failure_) return err(*enumeration_failure_);
  return Enumeration{monitors_, primary_};
}

void MonitorLayout::fail_enumeration(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  enumeration_failure_ = std::move(error);
}

std::optional<Monitor> MonitorLayout::monitor_for(const PhysicalRect& rect) const {
  std::lock_guard lock(mutex_);
  const Monitor* best = nullptr;
  std::uint64_t best_area = 0;
  for (const auto& monitor : monitors_) {
    const auto area = overlap_area(rect, monitor.bounds);
    // Strictly greater, so on equal areas the earlier monitor stays, and one that merely touches
    // the rectangle is not chosen in this pass. A window from x 1800 to 2200 across two 1920-wide
    // screens side by side goes to the second, with 280 columns against 120.
    if (area > best_area) {
      best_area = area;
      best = &monitor;
    }
  }
  // Reached when the rectangle overlaps no screen; the nearest one is taken, again the earlier on
  // a tie.
  if (!best) {
    std::uint64_t best_gap = std::numeric_limits<std::uint64_t>::max();
    for (const auto& monitor : monitors_) {
      const auto gap = squared_gap(rect, monitor.bounds);
      if (gap < best_gap) {
        best_gap = gap;
        best = &monitor;
      }
    }
  }
  if (!best) return std::nullopt;
  // best points into the guarded list, so the copy is made while the lock is still held.
  return *best;
}

// Also true for a rectangle that only touches a screen's edge, for one of zero width or height,
// and when there are no monitors.
bool MonitorLayout::off_screen(const PhysicalRect& rect) const {
  std::lock_guard lock(mutex_);
  return std::none_of(monitors_.begin(), monitors_.end(), [&](const Monitor& m) { return overlap_area(rect, m.bounds) > 0; });
}

nlohmann::json MonitorLayout::snapshot() const {
  std::lock_guard lock(mutex_);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& monitor : monitors_) list.push_back(monitor);
  return {{"monitors", list},
          {"primary", primary_ ? nlohmann::json(*primary_) : nlohmann::json(nullptr)},
          {"enumeration_failure", enumeration_failure_ ? nlohmann::json(*enumeration_failure_) : nlohmann::json(nullptr)}};
}

}  // namespace briva::shell
