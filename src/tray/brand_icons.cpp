/*
 * Picks icon names from the theme and recording state, finds the embedded PNG of that name by a
 * linear search and unpacks it with libpng's simplified read API. The names built here must match
 * the embedded ones exactly, or load_icon returns an error.
 */
#include "tray/brand_icons.hpp"

#include <png.h>

#include <cstring>

namespace briva::tray {

std::string tray_icon_name(bool dark_theme, bool recording) {
  std::string name = dark_theme ? "tray-white" : "tray-black";
  if (recording) name += "-dot";
  return name;
}

std::string window_icon_name(bool dark_theme) { return dark_theme ? "window-white" : "window-black"; }

Result<shell::Image> load_icon(std::string_view name) {
  for (const auto& icon : embedded_icons())
    if (icon.name == name) return decode_png(icon.png, std::string(name));
  return err("no icon named " + std::string(name));
}

Result<shell::Image> decode_png(std::string_view png, std::string name) {
  // libpng needs the struct zeroed and its version set before the first call.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0)
    return err(std::string("png decode: ") + image.message);
  // Set between begin and finish, so that the finish step converts to four bytes a pixel: a 32 x
  // 32 icon fills 4096 bytes.
  image.format = PNG_FORMAT_RGBA;
  shell::Image out;
  out.name = std::move(name);
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(std::size_t{image.width} * image.height * 4);
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return err("png decode: " + message);
  }
  return out;
}

}  // namespace briva::tray
