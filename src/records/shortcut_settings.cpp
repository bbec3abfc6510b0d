#include "records/shortcut_settings.hpp"

#include <fmt/format.h>

#include "base/json_describe.hpp"

namespace briva::records {

namespace {

Result<ShortcutBinding> read_binding(const shell::Json& value, std::string_view action) {
  if (value.is_object()) {
    auto found = value.find("accelerator");
    if (found == value.end()) return err(fmt::format("missing field `accelerator` in binding `{}`", action));
    if (!found->is_string())
      return err(fmt::format("invalid type: {}, expected a string in binding `{}`", describe_json_value(*found), action));
    return ShortcutBinding{found->get<std::string>()};
  }
  if (value.is_array()) {
    if (value.size() != 1)
      return err(fmt::format("invalid length {}, expected struct ShortcutBinding with 1 element in binding `{}`", value.size(), action));
    if (!value[0].is_string())
      return err(fmt::format("invalid type: {}, expected a string in binding `{}`", describe_json_value(value[0]), action));
    return ShortcutBinding{value[0].get<std::string>()};
  }
  return err(fmt::format("invalid type: {}, expected struct ShortcutBinding in binding `{}`", describe_json_value(value), action));
}

}  // namespace

GlobalShortcutSettings default_global_shortcuts() {
  GlobalShortcutSettings settings;
  for (const auto& action : kShortcutActions) (settings.*action.binding).accelerator = std::string(action.default_accelerator);
  return settings;
}

ShortcutBinding default_toggle_overlay_accelerator() { return ShortcutBinding{std::string(kShortcutActions[0].default_accelerator)}; }

Result<GlobalShortcutSettings> deserialize_global_shortcuts(const shell::Json& value) {
  GlobalShortcutSettings settings = default_global_shortcuts();
  if (value.is_object()) {
    for (const auto& action : kShortcutActions) {
      auto found = value.find(std::string(action.id));
      if (found == value.end()) continue;
      auto binding = read_binding(*found, action.id);
      if (!binding) return Error{binding.error()};
      settings.*action.binding = std::move(*binding);
    }
    return settings;
  }
  if (value.is_array()) {
    if (value.size() > kShortcutActions.size())
      return err(fmt::format("invalid length {}, expected struct GlobalShortcutSettings with 12 elements", value.size()));
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto binding = read_binding(value[i], kShortcutActions[i].id);
      if (!binding) return Error{binding.error()};
      settings.*kShortcutActions[i].binding = std::move(*binding);
    }
    return settings;
  }
  return err(fmt::format("invalid type: {}, expected struct GlobalShortcutSettings", describe_json_value(value)));
}

shell::Json serialize_global_shortcuts(const GlobalShortcutSettings& settings) {
  shell::Json table = shell::Json::object();
  for (const auto& action : kShortcutActions)
    table[std::string(action.id)] = shell::Json{{"accelerator", (settings.*action.binding).accelerator}};
  return table;
}

}  // namespace briva::records
