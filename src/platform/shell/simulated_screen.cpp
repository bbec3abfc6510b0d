/*
 * Paints a picture of the window model into a BGRA buffer instead of reading a real screen. A
 * capture fills the desktop colour, collects the windows that are showing, then paints them in the
 * order of the window stack and records what was painted. The mutex guards only the failure text
 * and the last frame, and is not held while windows are queried.
 */
#include "platform/shell/simulated_screen.hpp"

#include <algorithm>
#include <map>

namespace briva::shell {

Rgb simulated_window_colour(std::string_view label) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : label) hash = (hash ^ c) * 16777619u;
  // Setting the top bit keeps red at 128 or more, against 32 in the desktop colour. Two labels may
  // still share a colour.
  return Rgb{static_cast<std::uint8_t>(0x80 | (hash & 0x7f)), static_cast<std::uint8_t>(hash >> 8), static_cast<std::uint8_t>(hash >> 16)};
}

SimulatedScreen::SimulatedScreen(std::shared_ptr<MonitorLayout> monitors, std::shared_ptr<WindowStack> stack, WindowList windows)
    : monitors_(std::move(monitors)), stack_(std::move(stack)), windows_(std::move(windows)) {}

Result<std::vector<platform::ScreenMonitor>> SimulatedScreen::monitors() {
  auto listed = monitors_->enumerate();
  if (!listed) return err(listed.error());
  std::vector<platform::ScreenMonitor> out;
  for (std::size_t i = 0; i < listed->monitors.size(); ++i) {
    const auto& bounds = listed->monitors[i].bounds;
    // With no primary set the comparison is false for each index, so no monitor is marked.
    out.push_back({listed->monitors[i].name, bounds.x, bounds.y, bounds.width, bounds.height, listed->primary == i});
  }
  return out;
}

void SimulatedScreen::fail_capture(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  capture_failure_ = std::move(error);
}

nlohmann::json SimulatedScreen::last_frame() const {
  std::lock_guard lock(mutex_);
  return last_frame_;
}

Result<platform::BgraImage> SimulatedScreen::capture(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  {
    std::lock_guard lock(mutex_);
    if (capture_failure_) return err(*capture_failure_);
  }
  platform::BgraImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  // Clips the area to the captured rectangle, in 64 bits so that adding a width to a coordinate
  // cannot overflow. Capturing 50 pixels from x = 100 with a window at 120 that is 100 wide paints
  // columns 120 to 149, starting 20 pixels into the row.
  auto fill = [&](const PhysicalRect& area, Rgb colour) {
    const std::int64_t left = std::max<std::int64_t>(area.x, x), top = std::max<std::int64_t>(area.y, y);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{area.x} + area.width, std::int64_t{x} + width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{area.y} + area.height, std::int64_t{y} + height);
    for (std::int64_t row = top; row < bottom; ++row) {
      std::uint8_t* out = image.pixels.data() + ((row - y) * std::int64_t{width} + (left - x)) * 4;
      for (std::int64_t column = left; column < right; ++column, out += 4) {
        out[0] = colour.b;
        out[1] = colour.g;
        out[2] = colour.r;
        out[3] = 255;
      }
    }
  };
  fill({x, y, width, height}, kSimulatedDesktopColour);

  std::map<std::string, WindowSnapshot> shown;
  for (const auto& window : windows_()) {
    auto snapshot = window->snapshot();
    // Keyed by label because the stack lists labels; a window is painted only if it is found in
    // both.
    if (snapshot.visible && !snapshot.minimized) shown.emplace(snapshot.label, std::move(snapshot));
  }
  nlohmann::json painted = nlohmann::json::array();
  auto order = stack_->order();  // front to back
  // Walking from the back lets windows nearer the front paint over those behind.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    auto found = shown.find(*it);
    // An excluded window is skipped rather than blanked, so whatever lies behind it shows.
    if (found == shown.end() || found->second.display_affinity == kAffinityExcludeFromCapture) continue;
    const auto& s = found->second;
    fill({s.position.x, s.position.y, s.size.width, s.size.height}, simulated_window_colour(s.label));
    painted.push_back(s.label);
  }
  // Reached only by a capture that succeeded; a failed one leaves the previous record in place.
  std::lock_guard lock(mutex_);
  last_frame_ = {{"x", x}, {"y", y}, {"width", width}, {"height", height}, {"painted", painted}};
  return image;
}

}  // namespace briva::shell
