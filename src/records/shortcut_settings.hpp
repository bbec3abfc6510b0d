#pragma once
// The twelve global shortcut actions, their bindings and the JSON form of
// the table kept as `global_shortcuts` in the quick settings.
#include <array>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/shell/web_host.hpp"  // shell::Json

namespace briva::records {

struct ShortcutBinding {
  std::string accelerator;
  bool operator==(const ShortcutBinding&) const = default;
};

struct GlobalShortcutSettings {
  ShortcutBinding toggle_overlay;
  ShortcutBinding quick_help;
  ShortcutBinding quick_say;
  ShortcutBinding quick_questions;
  ShortcutBinding quick_recap;
  ShortcutBinding open_shortcuts;
  ShortcutBinding cancel_response;
  ShortcutBinding move_window;
  ShortcutBinding resize_window;
  ShortcutBinding accelerate_window;
  ShortcutBinding change_monitor;
  ShortcutBinding reset_window;
  bool operator==(const GlobalShortcutSettings&) const = default;
};

struct ShortcutAction {
  std::string_view id;
  ShortcutBinding GlobalShortcutSettings::*binding;
  std::string_view default_accelerator;
};

// In table order, which is also the order of every JSON form.
inline constexpr std::array<ShortcutAction, 12> kShortcutActions{{
    {"toggle_overlay", &GlobalShortcutSettings::toggle_overlay, "CommandOrControl+Enter"},
    {"quick_help", &GlobalShortcutSettings::quick_help, "CommandOrControl+Digit1"},
    {"quick_say", &GlobalShortcutSettings::quick_say, "CommandOrControl+Digit2"},
    {"quick_questions", &GlobalShortcutSettings::quick_questions, "CommandOrControl+Digit3"},
    {"quick_recap", &GlobalShortcutSettings::quick_recap, "CommandOrControl+Digit4"},
    {"open_shortcuts", &GlobalShortcutSettings::open_shortcuts, "CommandOrControl+Slash"},
    {"cancel_response", &GlobalShortcutSettings::cancel_response, "Escape"},
    {"move_window", &GlobalShortcutSettings::move_window, "CommandOrControl+ArrowUp"},
    {"resize_window", &GlobalShortcutSettings::resize_window, "Alt+ArrowUp"},
    {"accelerate_window", &GlobalShortcutSettings::accelerate_window, "Shift"},
    {"change_monitor", &GlobalShortcutSettings::change_monitor, "CommandOrControl+PageUp"},
    {"reset_window", &GlobalShortcutSettings::reset_window, "CommandOrControl+Home"},
}};

GlobalShortcutSettings default_global_shortcuts();

// The default of `toggle_overlay`.
ShortcutBinding default_toggle_overlay_accelerator();

// Reads a table: an object keyed by action id (a missing action takes its
// own default, other keys are ignored) or an array of at most twelve
// bindings in table order (missing trailing ones take their defaults). A
// binding is an object whose string `accelerator` is required (other keys
// ignored) or a one-element array holding that string. The accelerator
// texts are not checked here.
Result<GlobalShortcutSettings> deserialize_global_shortcuts(const shell::Json& value);

// A parsed document keeps only the last of two equal keys, so a table given
// twice the same action, or a binding given `accelerator` twice, is found
// in the text: "duplicate field `…`". `table_member` names the member of the
// top object that holds the table; empty when the text is the table itself.
Status check_shortcut_table_keys(std::string_view json_text, std::string_view table_member);

// Reads a table from JSON text, duplicate keys included.
Result<GlobalShortcutSettings> read_global_shortcuts_text(std::string_view json_text);

// The same rule for a table that arrives as a command argument.
inline Result<GlobalShortcutSettings> deserialize_global_shortcuts_arg(const shell::Json& value) {
  return deserialize_global_shortcuts(value);
}

// An object of the twelve action ids in table order, each {"accelerator": …}.
shell::Json serialize_global_shortcuts(const GlobalShortcutSettings& settings);

}  // namespace briva::records
