#pragma once
// A record written either as an object (its fields by name, in any order,
// other keys ignored) or as an array of exactly its fields in order.
#include <array>
#include <cstddef>
#include <optional>

#include <nlohmann/json.hpp>

namespace briva {

// The fields in the order of `keys`: a missing object key gives nullptr; an
// array of another length, or a value of another kind, gives nothing.
template <std::size_t N>
std::optional<std::array<const nlohmann::ordered_json*, N>> record_fields(const nlohmann::ordered_json& value,
                                                                           const std::array<const char*, N>& keys) {
  std::array<const nlohmann::ordered_json*, N> fields{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      auto it = value.find(keys[i]);
      fields[i] = it == value.end() ? nullptr : &*it;
    }
    return fields;
  }
  if (value.is_array() && value.size() == N) {
    for (std::size_t i = 0; i < N; ++i) fields[i] = &value[i];
    return fields;
  }
  return std::nullopt;
}

}  // namespace briva
