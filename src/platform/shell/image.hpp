#pragma once
// A decoded picture for window and tray icons: straight RGBA, row by row.
// The name says which picture it is, for the test control surface.
#include <cstdint>
#include <string>
#include <vector>

namespace briva::shell {

struct Image {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

}  // namespace briva::shell
