#pragma once
// The shortcut worker "assistant-shortcuts": it owns the global shortcut
// registrations, the table in force and its revision, and also runs the
// queued home and overlay window jobs, one command at a time, in the order
// received.
#include <cstdint>
#include <memory>

#include "platform/shell/app.hpp"
#include "records/shortcut_runtime.hpp"
#include "records/shortcut_settings.hpp"
#include "shortcuts/shortcut_worker_state.hpp"

namespace briva::shortcuts {

inline constexpr std::string_view kShortcutSettingsChanged = "shortcut_settings_changed";
inline constexpr std::string_view kShortcutSuspendFailed = "shortcut_suspend_failed";

// Body of the thread "assistant-shortcuts"; returns once every sender is gone.
void shortcut_worker(std::shared_ptr<shell::App> app, Receiver<records::ShortcutCommand> commands,
                     records::GlobalShortcutSettings initial_table);

// Start-up: the table (or the defaults, with "shortcut_invalid", when it
// does not compile), the stored warning, the migration written back once,
// and the first sync.
ShortcutWorkerState start_shortcut_worker(shell::App& app, records::GlobalShortcutSettings initial_table);
// One command of the loop.
void handle_shortcut_command(shell::App& app, ShortcutWorkerState& state, records::ShortcutCommand command);

// The handler given to the global-shortcut facility; never waits.
void on_global_shortcut_event(shell::App& app, std::uint32_t shortcut_id, shell::ShortcutState state);

}  // namespace briva::shortcuts
