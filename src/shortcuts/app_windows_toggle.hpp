#pragma once
// The toggle shortcut: hides the program's windows (remembering what was
// shown and for which meeting) and brings back what it hid; with nothing
// shown it brings something up instead. Runs on the shortcut worker.
#include <string_view>

#include "base/result.hpp"
#include "platform/shell/app.hpp"

namespace briva::shortcuts {

// Hiding would leave the user no hotkey to bring the windows back.
inline constexpr std::string_view kShortcutReturnUnavailable = "shortcut_return_unavailable";

// Visible, not minimised, and overlapping at least one monitor (touching
// edges do not count); false when the window is missing or a query fails.
bool window_is_shown(const shell::App& app, std::string_view label);

Status toggle_app_windows(shell::App& app);

}  // namespace briva::shortcuts
