#pragma once
// Reading the fields of a relay frame whose shape the peer decides.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace briva::transcription {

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
