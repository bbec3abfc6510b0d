/*
 * Parses JSON text into a Result, turning the library's exceptions into plain messages.
 */
#include "settings/json_text.hpp"

#include <fmt/format.h>

#include "base/json_shape.hpp"

namespace briva::settings {

Result<shell::Json> parse_json_text(std::string_view text) {
  // The depth is checked before the parser sees the text.
  if (!json_depth_within(text)) return err("nested too deeply");
  try {
    return shell::Json::parse(text.begin(), text.end());
  } catch (const shell::Json::exception& e) {
    return err(json_error_text(e));
  }
}


std::string json_error_text(const std::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    // "[json.exception.parse_error.101] parse error" becomes "parse error"; without a closing "] "
    // the text stays whole.
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace briva::settings
