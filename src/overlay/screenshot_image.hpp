#pragma once
// The coach screenshot's pixel path: the captured BGRA rows scaled to at
// most 1,536 pixels wide (Lanczos, three lobes, full chroma) and encoded as a
// baseline JPEG (quality 95, no chroma subsampling).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/screen_capture.hpp"

namespace briva::overlay {

inline constexpr std::uint32_t kScreenshotMaxWidth = 1536;
inline constexpr int kScreenshotJpegQuality = 95;

// 3 bytes a pixel, R, G, B; rows top first.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The size a picture is sent at: wider than the limit, exactly the limit
// wide with height round(height x limit / width), at least 1; else its own.
std::pair<std::uint32_t, std::uint32_t> screenshot_size(std::uint32_t width, std::uint32_t height);

// Drops alpha and scales to screenshot_size.
Result<RgbImage> fit_screenshot(const platform::BgraImage& image);

// Baseline JFIF, 4:4:4, the given quality; libjpeg's message on failure.
Result<std::string> encode_jpeg(const RgbImage& image, int quality = kScreenshotJpegQuality);

}  // namespace briva::overlay
