/*
 * Renders field values and splits an event into its message and the text of its other fields. Both
 * results are plain text with no quoting or escaping, so a value containing spaces or "=" can't be
 * told apart from neighbouring fields.
 */
#include <fmt/format.h>

#include <type_traits>

#include "logging/log.hpp"

namespace briva::log {

std::string value_text(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<V, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, Debug> || std::is_same_v<V, ErrorText>) {
          return v.text;
        } else {
          // Integers in decimal, doubles in their shortest round-trip form.
          return fmt::format("{}", v);
        }
      },
      value);
}

FlatEvent flatten(const Event& event) {
  FlatEvent flat;
  for (const Field& field : event.fields) {
    // Only text and debug forms count as the message, a later one replacing an earlier. With any
    // other type the field falls through and is shown like the rest, for example " message=5".
    if (field.name == "message") {
      if (const auto* text = std::get_if<std::string>(&field.value)) {
        flat.message = *text;
        continue;
      }
      if (const auto* debug = std::get_if<Debug>(&field.value)) {
        flat.message = debug->text;
        continue;
      }
    }
    flat.fields += ' ';
    flat.fields += field.name;
    flat.fields += '=';
    flat.fields += value_text(field.value);
  }
  return flat;
}

}  // namespace briva::log
