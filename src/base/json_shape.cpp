/*
 * Measures nesting and value count in one pass over the bytes, with no tree and no check of the
 * grammar. Both public functions share the scan and differ only in the depth at which it gives up.
 */
#include "base/json_shape.hpp"

#include <algorithm>

namespace briva {
namespace {

// Scans until the depth passes `stop_above`; returns the shape seen so far.
JsonShape scan(std::string_view text, std::size_t stop_above) {
  JsonShape shape;
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  bool any = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        any = true;
        break;
      case '[':
      case '{':
        ++shape.values;
        if (++depth > shape.depth) shape.depth = depth;
        // Stops with depth one past the limit, which is what makes json_depth_within answer false.
        if (depth > stop_above) return shape;
        break;
      case ']':
      case '}':
        // A stray closing bracket must not wrap the unsigned depth around.
        if (depth > 0) --depth;
        break;
      case ',':
        ++shape.values;
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case ':':
        break;
      default:
        any = true;
        break;
    }
  }
  // A lone scalar, or the last element after the final separator.
  if (any || shape.values > 0) ++shape.values;
  // For [1,2] the bracket, the comma and the end count one each: 3, the array and two numbers. An
  // empty [] gives 2.
  return shape;
}

}  // namespace

JsonShape measure_json(std::string_view text) { return scan(text, static_cast<std::size_t>(-1)); }

bool json_depth_within(std::string_view text, std::size_t max_depth) { return scan(text, max_depth).depth <= max_depth; }

}  // namespace briva
