#pragma once
// What the shortcut worker tells the pages: the shortcut context a window
// reports, the registration state of each action, and the whole state
// (table, statuses, revision, warning). Compact JSON in field order.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/shortcut_settings.hpp"

namespace briva::records {

// What the user is doing in a window, in this order.
enum class ShortcutContext { Normal, Editing, Modal, Capture };

std::string_view shortcut_context_name(ShortcutContext context);
// A JSON string naming one of the four; anything else is the reader's
// "unknown variant" (or type) error.
Result<ShortcutContext> parse_shortcut_context(const shell::Json& value);

struct ShortcutStatus {
  bool active = true;
  std::optional<std::string> error;
  std::vector<std::string> accelerators;
  std::vector<std::string> failed_accelerators;
  bool suspended = false;
  bool operator==(const ShortcutStatus&) const = default;
};

struct GlobalShortcutsState {
  GlobalShortcutSettings settings;
  ShortcutStatus toggle_overlay;
  std::map<std::string, ShortcutStatus> registrations;  // by action id
  std::uint64_t revision = 1;
  std::optional<std::string> migration_warning;
  bool operator==(const GlobalShortcutsState&) const = default;
};

shell::Json shortcut_status_to_json(const ShortcutStatus& status);
shell::Json global_shortcuts_state_to_json(const GlobalShortcutsState& state);

}  // namespace briva::records
