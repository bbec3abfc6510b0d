#pragma once
// Bodies of the synchronous housekeeping commands of the application core:
// start-up timing marks of the home window, toggling the home window from
// the overlay, closing the overlay, the pending tray actions of the home
// window, its title-bar buttons and the default Markdown export folder.
// They reply at once; work on windows that must wait is queued on the
// shortcut worker.
#include <filesystem>
#include <string>

#include "platform/services.hpp"
#include "records/command_context.hpp"

namespace briva::windows {

// `home` only, and only one of "home_script_loaded", "auth_restored",
// "login_ready", "home_ready", "meeting_ready" (byte for byte); otherwise
// "startup phase is not allowed". The first report of a phase logs its time
// since start; later ones change nothing.
records::JsonResult report_startup_phase(records::CommandContext& ctx, const std::string& phase);

// Any window but `home` (ignored with a warning from there): queues the
// home window toggle on the shortcut worker.
records::JsonResult toggle_home_window(records::CommandContext& ctx);

// Any window: queues hiding the overlay and bringing the home window back.
records::JsonResult close_overlay_window(records::CommandContext& ctx);

// `home` only: takes `exit_blocked`, and `open_settings` only when the
// settings can be shown now. {"open_settings", "exit_blocked"}.
records::JsonResult take_pending_tray_home_actions(records::CommandContext& ctx, bool settings_available);

// The calling window: maximised becomes restored, anything else maximised.
records::JsonResult home_toggle_maximize(records::CommandContext& ctx);

// `home` only: whether the user may resize the window by its frame.
records::JsonResult home_set_resizable(records::CommandContext& ctx, bool resizable);

// `home` only: the default export folder as display text.
records::JsonResult default_markdown_dir(records::CommandContext& ctx);

// The Documents folder joined with "Brivaneth", else the home folder joined
// with "Documents" and "Brivaneth"; "could not resolve Documents directory"
// when neither is known. Neither created nor checked.
Result<std::filesystem::path> default_markdown_export_dir(const platform::Paths& paths);

}  // namespace briva::windows
