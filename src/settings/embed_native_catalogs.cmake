# Writes a C++ source holding the native catalogues as byte arrays, so the
# program never reads them from disk. Run with -P and:
#   OUTPUT       the source to write
#   CATALOG_DIR  the folder of <tag>.json
#   TAGS         the tags in build order, comma-separated
string(REPLACE "," ";" tags "${TAGS}")
set(arrays "")
set(entries "")
foreach(tag IN LISTS tags)
  file(READ "${CATALOG_DIR}/${tag}.json" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(MAKE_C_IDENTIFIER "${tag}" id)
  string(APPEND arrays "const unsigned char kCatalog_${id}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${tag}\", std::string_view(reinterpret_cast<const char*>(kCatalog_${id}), ${size})},\n")
endforeach()
list(LENGTH tags count)
file(WRITE "${OUTPUT}" "// Generated from ui/src/locales at build time; do not edit.
#include \"settings/embedded_catalogs.hpp\"

#include <array>

namespace briva::settings {

namespace {
${arrays}
const std::array<EmbeddedCatalog, ${count}> kCatalogs{{
${entries}}};
}  // namespace

std::span<const EmbeddedCatalog> embedded_native_catalogs() { return kCatalogs; }

}  // namespace briva::settings
")
