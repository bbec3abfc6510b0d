/*
 * Translates shortcut contexts to and from their names, and builds the JSON for one action's
 * status and for the whole state. The state's JSON is put together from the status writer here and
 * the table writer of the settings.
 */
#include "records/shortcut_status.hpp"

#include <array>

#include <fmt/format.h>

#include "base/json_describe.hpp"

namespace briva::records {

namespace {
// Names are tied to ShortcutContext by position, so the two must be reordered or extended
// together.
constexpr std::array<std::string_view, 4> kContextNames{"normal", "editing", "modal", "capture"};

// An absent text is written as null, so its key is present either way.
shell::Json optional_text(const std::optional<std::string>& text) { return text ? shell::Json(*text) : shell::Json(nullptr); }
}  // namespace

// The index is unchecked; the argument must be one of the declared enumerators.
std::string_view shortcut_context_name(ShortcutContext context) { return kContextNames[static_cast<std::size_t>(context)]; }

Result<ShortcutContext> parse_shortcut_context(const shell::Json& value) {
  if (!value.is_string()) return err(fmt::format("invalid type: {}, expected enum ShortcutContext", describe_json_value(value)));
  // get_ref throws on a type mismatch, so the string check has to come first.
  const auto& text = value.get_ref<const std::string&>();
  // The matching index becomes the enum value: "modal" is found at 2, which is Modal. Case
  // matters, so "Modal" is refused.
  for (std::size_t i = 0; i < kContextNames.size(); ++i)
    if (text == kContextNames[i]) return static_cast<ShortcutContext>(i);
  return err(fmt::format("unknown variant `{}`, expected one of `normal`, `editing`, `modal`, `capture`", text));
}

shell::Json shortcut_status_to_json(const ShortcutStatus& status) {
  shell::Json json = shell::Json::object();
  json["active"] = status.active;
  json["error"] = optional_text(status.error);
  json["accelerators"] = status.accelerators;
  json["failed_accelerators"] = status.failed_accelerators;
  json["suspended"] = status.suspended;
  return json;
}

shell::Json global_shortcuts_state_to_json(const GlobalShortcutsState& state) {
  shell::Json registrations = shell::Json::object();
  for (const auto& [action, status] : state.registrations) registrations[action] = shortcut_status_to_json(status);
  shell::Json json = shell::Json::object();
  json["settings"] = serialize_global_shortcuts(state.settings);
  json["toggle_overlay"] = shortcut_status_to_json(state.toggle_overlay);
  json["registrations"] = std::move(registrations);
  json["revision"] = state.revision;
  json["migration_warning"] = optional_text(state.migration_warning);
  return json;
}

}  // namespace briva::records
