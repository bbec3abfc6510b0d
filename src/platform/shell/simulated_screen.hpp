#pragma once
// The screen as the window model would show it, for tests that have no
// desktop to read: the desktop colour, then every visible window painted
// back to front in a colour of its label. A window excluded from capture
// (display affinity 0x11) is left out, as the native flag does. Selected
// only through the test control surface.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/screen_capture.hpp"
#include "platform/shell/monitors.hpp"
#include "platform/shell/window.hpp"
#include "platform/shell/window_stack.hpp"

namespace briva::shell {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb kSimulatedDesktopColour{0x20, 0x60, 0xa0};
// Always at least 96 away from the desktop colour in red.
Rgb simulated_window_colour(std::string_view label);

class SimulatedScreen final : public platform::ScreenCapture {
 public:
  using WindowList = std::function<std::vector<std::shared_ptr<Window>>()>;
  SimulatedScreen(std::shared_ptr<MonitorLayout> monitors, std::shared_ptr<WindowStack> stack, WindowList windows);

  // The layout's monitors, failing while its enumeration failure is set.
  Result<std::vector<platform::ScreenMonitor>> monitors() override;
  Result<platform::BgraImage> capture(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) override;

  // Test seam: captures fail with this text until cleared with nullopt.
  void fail_capture(std::optional<std::string> error);
  // {"x", "y", "width", "height", "painted": [labels, back to front]} of
  // the last capture, or null before the first.
  nlohmann::json last_frame() const;

 private:
  std::shared_ptr<MonitorLayout> monitors_;
  std::shared_ptr<WindowStack> stack_;
  WindowList windows_;
  mutable std::mutex mutex_;
  std::optional<std::string> capture_failure_;
  nlohmann::json last_frame_ = nullptr;
};

}  // namespace briva::shell
