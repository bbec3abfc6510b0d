#pragma once
// Bodies of the named commands that change the home window from its own
// title bar, and of the request to show it from any window.
#include "platform/shell/async.hpp"
#include "records/command_context.hpp"

namespace briva::windows {

// home_minimize (home only): minimises the calling window on the main
// thread under the activation guard, keeping the overlay on top. With
// stealth mode on and no registered return shortcut it refuses with
// "shortcut_return_unavailable" and leaves the window alone.
shell::Task<records::JsonResult> home_minimize(records::CommandContext ctx);

// home_close (home only): hides the calling window; with stealth mode off
// the tray icon is made visible first ("tray unavailable" without one).
// With stealth mode on the window is hidden although the tray icon is hidden.
records::JsonResult home_close(records::CommandContext& ctx);

// show_home_window (any window): queues the home window's recover-and-show
// job and replies null without waiting, also when it cannot be queued.
records::JsonResult show_home_window(records::CommandContext& ctx);

}  // namespace briva::windows
