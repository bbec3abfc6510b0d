#pragma once
// Moving and resizing the overlay from the move and resize hotkeys: the
// pressed hotkey and every move and resize hotkey of the plan go to the
// overlay-motion worker, which keeps going while the bound keys stay held.
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "overlay/motion_keys.hpp"
#include "platform/shell/app.hpp"
#include "records/shortcut_plan.hpp"

namespace briva::shortcuts {

// The motion worker takes at most this many bindings.
inline constexpr std::size_t kMaxMotionBindings = 32;

// The plan's entries named "move-…" or "resize-…", accelerated ones included.
std::vector<records::ShortcutPlanEntry> collect_motion_bindings(const records::ShortcutPlan& plan);

// The binding the motion worker matches held keys against: the entry's mode
// and direction, its accelerated flag as `fast`, its modifiers and its arrow.
Result<overlay::OverlayMotionBinding> to_motion_binding(const records::ShortcutPlanEntry& entry);

// Posts KeyboardMotion for the pressed action and waits for the worker's
// answer. Does nothing while the overlay's shortcuts are inactive.
Status start_keyboard_motion(shell::App& app, std::string_view action, bool accelerated,
                             const std::vector<records::ShortcutPlanEntry>& motion_entries);

}  // namespace briva::shortcuts
