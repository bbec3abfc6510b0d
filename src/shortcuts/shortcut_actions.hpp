#pragma once
// What a global hotkey press does: the press travels from the facility to
// the worker, stale or disallowed presses are dropped there, and the action
// runs on the worker thread. The coach actions and "open-shortcuts" are
// handed to the overlay page as `shortcut-overlay-action`; the window
// actions run here; the toggle hides or brings back the windows.
#include <string_view>

#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "records/shortcut_runtime.hpp"
#include "shortcuts/shortcut_worker_state.hpp"

namespace briva::shortcuts {

inline constexpr std::string_view kShortcutActionFailed = "shortcut_action_failed";

// Worker: acts on a press of a registered hotkey when both epochs are still
// current (the toggle ignores the action epoch) and the action is allowed
// now. A failed action is logged and told to the pages as
// `shortcut-action-error`.
void dispatch_hotkey_event(shell::App& app, ShortcutWorkerState& state, const records::HotkeyEvent& event);

// `shortcut-overlay-action` {action, accelerated} to every window;
// "overlay unavailable" without the overlay.
Status emit_shortcut_overlay_action(shell::App& app, std::string_view action, bool accelerated);

// The overlay's window command, run to its end from the worker thread.
Status run_window_command_blocking(shell::App& app, std::string_view action, bool accelerated);

}  // namespace briva::shortcuts
