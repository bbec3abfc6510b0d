#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace briva::env {

// The raw value of an environment variable, nullopt when unset.
std::optional<std::string> get(std::string_view name);

// Switches read the same way everywhere: lower-cased "0", "no", "off" and
// "false" mean off; unset or anything else means on.
bool switch_on(std::string_view name);
bool switch_value_on(std::optional<std::string> value);

// Surrounding ASCII whitespace removed.
std::string trim(std::string_view text);

}  // namespace briva::env
