#include "settings/json_text.hpp"

#include <fmt/format.h>

namespace briva::settings {

Result<shell::Json> parse_json_text(std::string_view text) {
  try {
    return shell::Json::parse(text.begin(), text.end());
  } catch (const shell::Json::exception& e) {
    return err(json_error_text(e));
  }
}

std::string describe_json_value(const shell::Json& value) {
  switch (value.type()) {
    case shell::Json::value_t::null: return "null";
    case shell::Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case shell::Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case shell::Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case shell::Json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case shell::Json::value_t::string: return "string " + value.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
    case shell::Json::value_t::array: return "sequence";
    case shell::Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string json_error_text(const std::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace briva::settings
