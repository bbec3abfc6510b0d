#pragma once
// Reading the desktop's pixels: the monitors with their primary flag, and
// one rectangle of the screen as 32-bit blue-green-red-alpha rows, top row
// first. One place (make_native_screen_capture) picks the desktop's
// implementation; the shell also has a simulated screen for tests.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace briva::platform {

struct ScreenMonitor {
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
  bool operator==(const ScreenMonitor&) const = default;
};

// 4 bytes a pixel in the order B, G, R, A; rows top first, no padding.
struct BgraImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // In the desktop's order; an error when the desktop cannot be asked.
  virtual Result<std::vector<ScreenMonitor>> monitors() = 0;
  // The pixels of a rectangle of the desktop.
  virtual Result<BgraImage> capture(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) = 0;
};

// The desktop's own capture (X11 here): it opens the display named by
// DISPLAY on every call, so a desktop that comes or goes later is seen.
std::shared_ptr<ScreenCapture> make_native_screen_capture();

}  // namespace briva::platform
