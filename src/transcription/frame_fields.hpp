#pragma once
// Reading the fields of a relay frame whose shape the peer decides.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_shape.hpp"

namespace briva::transcription {

// A relay text frame as JSON; nesting deeper than the house limit is refused
// like malformed JSON (a discarded value), before the parser sees it.
inline nlohmann::json parse_relay_json(std::string_view text) {
  if (!json_depth_within(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

// The member, or null when the value is not an object or has no such key.
inline const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The value is present and is exactly this string.
inline bool is_text(const nlohmann::json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

}  // namespace briva::transcription
