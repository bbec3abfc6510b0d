#pragma once
// Screen capture over X11: monitors from RandR 1.5, pixels of the root
// window by the shared-memory extension, else by a plain image request.
#include <cstdint>
#include <vector>

#include "platform/screen_capture.hpp"

namespace briva::platform {

class X11ScreenCapture final : public ScreenCapture {
 public:
  Result<std::vector<ScreenMonitor>> monitors() override;
  Result<BgraImage> capture(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) override;
};

// The primary rule of X: the monitor RandR flags, else the first one listed
// (Xvfb flags none). Without RandR monitors (`listed` empty) the root window
// of `root_width` x `root_height` is the one, primary, monitor.
std::vector<ScreenMonitor> x11_monitor_list(std::vector<ScreenMonitor> listed, std::uint32_t root_width, std::uint32_t root_height);

// One pixel layout of an X image: masks and how a 32-bit pixel is stored.
struct X11PixelFormat {
  int depth = 24;
  int bits_per_pixel = 32;
  bool msb_first = false;
  std::uint32_t red_mask = 0xff0000;
  std::uint32_t green_mask = 0xff00;
  std::uint32_t blue_mask = 0xff;
  bool true_color = true;
};
// Rows of 32-bit pixels (`stride` bytes apart) as BGRA with opaque alpha;
// 24- or 32-bit TrueColor only, else an error naming the format.
Result<BgraImage> x11_pixels_to_bgra(const X11PixelFormat& format, const std::uint8_t* data, std::uint32_t stride,
                                     std::uint32_t width, std::uint32_t height);

}  // namespace briva::platform
