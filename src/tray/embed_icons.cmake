# Writes a C++ source holding the icon pictures as byte arrays, so the
# program never reads them from disk. Run with -P and:
#   OUTPUT    the source to write
#   ICON_DIR  the folder of the PNG files
#   NAMES     the file names without ".png", comma-separated
string(REPLACE "," ";" names "${NAMES}")
set(arrays "")
set(entries "")
foreach(name IN LISTS names)
  file(READ "${ICON_DIR}/${name}.png" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(MAKE_C_IDENTIFIER "${name}" id)
  string(APPEND arrays "const unsigned char kIcon_${id}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${name}\", std::string_view(reinterpret_cast<const char*>(kIcon_${id}), ${size})},\n")
endforeach()
list(LENGTH names count)
file(WRITE "${OUTPUT}" "// Generated from resources/icons at build time; do not edit.
#include \"tray/brand_icons.hpp\"

#include <array>

namespace briva::tray {

namespace {
${arrays}
const std::array<EmbeddedIcon, ${count}> kIcons{{
${entries}}};
}  // namespace

std::span<const EmbeddedIcon> embedded_icons() { return kIcons; }

}  // namespace briva::tray
")
