#pragma once
// Accelerator texts and the shortcut plan: the checked, expanded list of
// hotkeys a shortcut table stands for. Pure functions; nothing registers.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/global_hotkeys.hpp"
#include "records/shortcut_settings.hpp"

namespace briva::records {

// Hotkeys and their accelerator reader are the global-hotkey facility's.
using platform::Hotkey;
using platform::kAlt;
using platform::kControl;
using platform::kShift;
using platform::kSuper;

struct ShortcutPlanEntry {
  bool toggle_overlay = false;  // otherwise a named action
  std::string action;           // "help", "move-left", … (empty for the toggle)
  bool accelerated = false;
  Hotkey hotkey;
  bool operator==(const ShortcutPlanEntry&) const = default;
};
using ShortcutPlan = std::vector<ShortcutPlanEntry>;

// Error codes of the compilation.
inline constexpr std::string_view kShortcutInvalid = "shortcut_invalid";
inline constexpr std::string_view kShortcutModifierRequired = "shortcut_modifier_required";
inline constexpr std::string_view kShortcutDuplicate = "shortcut_duplicate";
inline constexpr std::string_view kShortcutAcceleratorModifierInvalid = "shortcut_accelerator_modifier_invalid";
inline constexpr std::string_view kShortcutDirectionRequired = "shortcut_direction_required";
inline constexpr std::string_view kShortcutAcceleratorConflict = "shortcut_accelerator_conflict";

// One accelerator ("CommandOrControl+Digit1"): modifier tokens first, one key
// token last, joined by "+", compared without regard to case. A hotkey needs
// Alt, Control or Super; a bare Escape passes only with `allow_bare_escape`.
Result<Hotkey> parse_shortcut_accelerator(std::string_view text, bool allow_bare_escape);

// Checks the whole table and expands it; the first broken rule is the error
// code (among them "shortcut_duplicate" when two entries claim one hotkey).
Result<ShortcutPlan> compile_shortcut_plan(const GlobalShortcutSettings& settings);

}  // namespace briva::records
