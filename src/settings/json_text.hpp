#pragma once
#include "base/json_describe.hpp"
// Reading JSON text with the reader's own error messages, and naming a JSON
// value the way those messages do.
#include <exception>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/shell/web_host.hpp"  // shell::Json

namespace briva::settings {

// The whole text as one JSON value; trailing characters are an error. The
// error is the reader's message.
Result<shell::Json> parse_json_text(std::string_view text);

// "null", "boolean `true`", "integer `5`", "string \"x\"", "sequence", "map", …
using briva::describe_json_value;

// A reader or writer exception's message without its "[json.exception…]" tag.
std::string json_error_text(const std::exception& error);

}  // namespace briva::settings
