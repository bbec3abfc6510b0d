/*
 * Reads environment variables as optional text and turns such text into on/off switches; switch_on
 * chains the two, while trim works on its own.
 */
#include "base/env.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace briva::env {

std::optional<std::string> get(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise, so the name is copied
  // first.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool switch_value_on(std::optional<std::string> value) {
  if (!value) return true;
  // The whole text is compared after lower-casing: "OFF" turns the switch off, "off " with a
  // trailing space leaves it on.
  std::string lower = *value;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return !(lower == "0" || lower == "no" || lower == "off" || lower == "false");
}

bool switch_on(std::string_view name) { return switch_value_on(get(name)); }

std::string trim(std::string_view text) {
  auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && is_space(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace briva::env
