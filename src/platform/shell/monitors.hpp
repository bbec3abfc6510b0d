#pragma once
// The monitors of the desktop as the window model knows them: bounds, work
// area (without the taskbar) and scale factor, all in physical pixels. There
// is no native monitor query behind the loopback shell, so the layout is a
// setting: one 1920 x 1080 monitor unless a test (or the test control
// surface) describes another desk.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace briva::shell {

struct PhysicalRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalRect&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalRect bounds;
  PhysicalRect work_area;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};
void to_json(nlohmann::json& j, const Monitor& m);
// {"name", "x", "y", "width", "height", "work_area": {x, y, width, height}?, "scale_factor"?};
// the work area defaults to the bounds and the scale factor to 1.
Result<Monitor> monitor_from_json(const nlohmann::json& j);

// Area shared by two rectangles, in square pixels.
std::uint64_t overlap_area(const PhysicalRect& a, const PhysicalRect& b);

class MonitorLayout {
 public:
  MonitorLayout();  // "DISPLAY1": 1920 x 1080 at (0, 0), work area 1920 x 1040, scale 1

  // `primary` indexes `monitors`; none (or out of range) means the system
  // reports no primary monitor.
  void set(std::vector<Monitor> monitors, std::optional<std::size_t> primary);
  std::vector<Monitor> monitors() const;
  std::optional<Monitor> primary() const;
  // The monitors as a system query returns them, with the primary's index:
  // fails while an enumeration failure is set (test seam).
  struct Enumeration {
    std::vector<Monitor> monitors;
    std::optional<std::size_t> primary;
  };
  Result<Enumeration> enumerate() const;
  void fail_enumeration(std::optional<std::string> error);
  // The monitor a rectangle is on: the one it overlaps most, else the
  // nearest one; none only when there is no monitor at all.
  std::optional<Monitor> monitor_for(const PhysicalRect& rect) const;
  // True when the rectangle touches no monitor.
  bool off_screen(const PhysicalRect& rect) const;
  nlohmann::json snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Monitor> monitors_;
  std::optional<std::size_t> primary_;
  std::optional<std::string> enumeration_failure_;
};

}  // namespace briva::shell
