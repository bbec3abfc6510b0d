#pragma once
// The product mark as compiled into the program (PNG files drawn by
// resources/icons/draw_icons.py): tray icons of 32 x 32 pixels in black for
// a light window theme or white for a dark one, with or without the red
// recording dot, and window brand icons of 256 x 256 pixels.
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/shell/image.hpp"

namespace briva::tray {

struct EmbeddedIcon {
  std::string_view name;  // file name without ".png"
  std::string_view png;
};

std::span<const EmbeddedIcon> embedded_icons();

// "tray-black", "tray-black-dot", "tray-white" or "tray-white-dot".
std::string tray_icon_name(bool dark_theme, bool recording);
// "window-black" or "window-white".
std::string window_icon_name(bool dark_theme);

// The embedded picture of that name, decoded to RGBA.
Result<shell::Image> load_icon(std::string_view name);

// Decodes PNG bytes to straight RGBA; the image carries `name`.
Result<shell::Image> decode_png(std::string_view png, std::string name);

}  // namespace briva::tray
