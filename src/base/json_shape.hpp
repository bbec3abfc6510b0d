#pragma once
// The shape of a JSON text measured without building it. nlohmann's parser
// does not recurse, but copying, comparing and writing a parsed value do, and
// every node costs tens of bytes: text from outside is measured first and
// refused when it nests too deep or holds too many values.
#include <cstddef>
#include <string_view>

namespace briva {

// Far deeper than any record the program or its peers exchange.
inline constexpr std::size_t kMaxJsonDepth = 256;

struct JsonShape {
  std::size_t depth = 0;   // deepest nesting of arrays and objects
  std::size_t values = 0;  // containers plus scalars, counted from the separators (an upper estimate)
};

// One byte scan; strings (with their escapes) are skipped. Invalid JSON gives
// some shape; the parser refuses it afterwards.
JsonShape measure_json(std::string_view text);

// measure_json(text).depth <= max_depth, stopping early once it is not.
bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace briva
