#pragma once
// How a JSON value is named in a type error: "string \"x\"", "integer `-1`",
// "floating point `1.5`", "map", … The same wording everywhere a reader
// refuses a value.
#include <string>

#include <nlohmann/json.hpp>

namespace briva {

std::string describe_json_value(const nlohmann::ordered_json& value);

}  // namespace briva
