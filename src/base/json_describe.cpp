/*
 * Turns a JSON value into a short phrase by its stored type: scalars carry their value in the
 * phrase, containers give only their kind.
 */
#include "base/json_describe.hpp"

#include <fmt/format.h>

namespace briva {

std::string describe_json_value(const nlohmann::ordered_json& value) {
  using Json = nlohmann::ordered_json;
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    // Unsigned numbers are read as such, since those above the signed 64-bit maximum would not fit
    // the case above.
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    // dump adds the quotes and escapes; the replace handler keeps invalid UTF-8 from throwing.
    case Json::value_t::string: return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "value";
  }
  return "value";
}

}  // namespace briva
