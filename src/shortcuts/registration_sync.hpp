#pragma once
// The registration sync: which hotkeys of the table may be live now (from
// the windows' contexts, whether the overlay is in use and whether the
// cancel shortcut is armed), bringing the desktop's registrations in line,
// and the status record the pages see.
#include <string>
#include <string_view>

#include "platform/shell/app.hpp"
#include "records/shortcut_plan.hpp"
#include "records/shortcut_status.hpp"
#include "shortcuts/shortcut_worker_state.hpp"

namespace briva::shortcuts {

// Registering failed because another program holds the hotkey.
inline constexpr std::string_view kShortcutUnavailable = "shortcut_unavailable";
inline constexpr std::string_view kShortcutRegistrationFailed = "shortcut_registration_failed";
// Unregistering failed; the hotkey stays registered.
inline constexpr std::string_view kShortcutRestoreFailed = "shortcut_restore_failed";

// Which of the two registration codes a facility error stands for.
std::string_view registration_error_code(std::string_view facility_error);

// The overlay is not hidden by the toggle, exists, is not parked, a meeting
// is bound, and it is visible and not minimised.
bool compute_overlay_active(const shell::App& app);
bool window_is_foreground(const shell::App& app, std::string_view label);
// Combines the contexts of `home` and then `main` (shown windows only): a
// foreground "capture" wins, any "modal" locks, else the foreground's.
records::ShortcutContext effective_shortcut_context(const shell::App& app, const ShortcutWorkerState& state);
bool action_allowed(const records::ShortcutPlanEntry& entry, bool overlay_active, bool cancel_armed, records::ShortcutContext context);
std::string shortcut_action_id(const records::ShortcutPlanEntry& entry);

// Advances the overlay-motion generation, so that motion in progress stops.
void wake_overlay_motion(const shell::App& app);
// A new action epoch: presses queued before it are dropped, the overlay
// counts as inactive until the next sync, and motion in progress stops.
void interrupt_shortcut_actions(const shell::App& app);

void sync_shortcut_registrations(shell::App& app, ShortcutWorkerState& state);
records::GlobalShortcutsState build_shortcut_status(const shell::App& app, const ShortcutWorkerState& state);

}  // namespace briva::shortcuts
