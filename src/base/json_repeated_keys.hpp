#pragma once
// A JSON reader that also sees keys given twice. A parsed value keeps only
// one of them; where a format says a repeated key makes a record invalid,
// the reader of that record asks whether its object had one.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace briva {

struct JsonNotingRepeats {
  nlohmann::ordered_json value;
  // JSON pointers ("" for the top, "/context", "/a/0") of the objects in
  // which some key appeared more than once.
  std::set<std::string> objects_with_repeated_keys;
};

// Strict JSON (only white space after the value); nothing when it does not parse.
std::optional<JsonNotingRepeats> parse_json_noting_repeats(std::string_view text);

}  // namespace briva
