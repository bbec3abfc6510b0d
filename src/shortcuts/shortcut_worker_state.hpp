#pragma once
// What the shortcut worker owns and shares with no one: the table in force,
// the hotkeys it registered, the failures per hotkey, the windows' contexts
// and the revision of the table.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "records/shortcut_plan.hpp"
#include "records/shortcut_settings.hpp"
#include "records/shortcut_status.hpp"

namespace briva::shortcuts {

struct ShortcutWorkerState {
  records::GlobalShortcutSettings settings;
  std::optional<std::string> migration_warning;
  std::optional<records::GlobalShortcutsState> last_status;
  std::map<std::uint32_t, records::ShortcutPlanEntry> registered_hotkeys;  // by hotkey id
  std::map<std::uint32_t, std::string> registration_errors;               // by hotkey id
  std::map<std::string, records::ShortcutContext> window_contexts;        // by window label
  std::uint64_t revision = 1;
  bool cancel_enabled = false;
  records::ShortcutContext effective_context = records::ShortcutContext::Normal;
};

}  // namespace briva::shortcuts
