/*
 * Turns a queued hotkey press into its effect on the worker thread. The press is matched by id to
 * a held entry, then checked against the epochs, the current table and the current context before
 * anything runs. The toggle takes its own path and ends in a sync, while named actions go to a
 * window command, keyboard motion or an event for the page. Both paths return one Status, so
 * failures are reported in a single place.
 */
#include "shortcuts/shortcut_actions.hpp"

#include <string>

#include "logging/log.hpp"
#include "overlay/overlay_window_commands.hpp"
#include "records/shortcut_plan.hpp"
#include "shortcuts/app_windows_toggle.hpp"
#include "shortcuts/keyboard_motion.hpp"
#include "shortcuts/registration_sync.hpp"

namespace briva::shortcuts {

namespace {

constexpr std::string_view kShortcutActionsTarget = "briva_assistant_lib::shortcuts";

// A hotkey whose unregistering failed stays held after the table has dropped it; this check keeps
// its presses from acting.
bool plan_holds(const records::ShortcutPlan& plan, std::uint32_t id) {
  for (const auto& entry : plan)
    if (platform::hotkey_id(entry.hotkey) == id) return true;
  return false;
}

// Motion gets the bindings of the whole plan, not just the pressed entry. Names that fit neither
// group, such as "help" or "cancel", go to the page.
Status run_named_action(shell::App& app, const records::ShortcutPlanEntry& entry, const records::ShortcutPlan& plan) {
  const auto& name = entry.action;
  if (name == "reset" || name.starts_with("monitor-")) return run_window_command_blocking(app, name, entry.accelerated);
  if (name.starts_with("move-") || name.starts_with("resize-"))
    return start_keyboard_motion(app, name, entry.accelerated, collect_motion_bindings(plan));
  return emit_shortcut_overlay_action(app, name, entry.accelerated);
}

// The pages receive a fixed code; the detailed error text goes to the log.
void report_action_failure(shell::App& app, const records::ShortcutPlanEntry& entry, const std::string& error) {
  const auto action = shortcut_action_id(entry);
  log::warn(kShortcutActionsTarget, "shortcut action failed", {{"error", error}, {"action", action}});
  app.emit("shortcut-action-error", shell::Json{{"action", action}, {"error", kShortcutActionFailed}});
}

}  // namespace

void dispatch_hotkey_event(shell::App& app, ShortcutWorkerState& state, const records::HotkeyEvent& event) {
  // Every press is acted on, repeats included; releases are not.
  if (event.state != shell::ShortcutState::Pressed) return;
  auto registered = state.registered_hotkeys.find(event.id);
  if (registered == state.registered_hotkeys.end()) return;
  // A copy, because the sync after a toggle may erase the map's entry, and it is still needed to
  // report a failure.
  const auto entry = registered->second;

  auto runtime = app.try_state<records::ShortcutRuntime>();
  if (runtime) {
    if (event.hotkey_epoch != runtime->hotkey_epoch.load()) return;
    if (!entry.toggle_overlay && event.action_epoch != runtime->action_epoch.load()) return;
  }
  auto plan = records::compile_shortcut_plan(state.settings);
  if (!plan || !plan_holds(*plan, event.id)) return;
  // Worked out afresh, since windows and focus may have changed between the press and its turn in
  // the queue.
  if (!action_allowed(entry, compute_overlay_active(app), state.cancel_enabled, effective_shortcut_context(app, state))) return;

  Status done;
  if (entry.toggle_overlay) {
    // Named presses queued behind the toggle are dropped.
    interrupt_shortcut_actions(app);
    done = toggle_app_windows(app);
    // Runs even when the toggle failed, because the interrupt has already cleared the overlay flag
    // and the sync sets it again.
    sync_shortcut_registrations(app, state);
  } else {
    done = run_named_action(app, entry, *plan);
  }
  if (!done) report_action_failure(app, entry, done.error());
}

Status emit_shortcut_overlay_action(shell::App& app, std::string_view action, bool accelerated) {
  if (!app.get_window("main")) return err("overlay unavailable");
  app.emit("shortcut-overlay-action", shell::Json{{"action", action}, {"accelerated", accelerated}});
  return {};
}

Status run_window_command_blocking(shell::App& app, std::string_view action, bool accelerated) {
  if (!app.get_window("main")) return err("overlay unavailable");
  return overlay::run_overlay_window_command_blocking(app.shared_from_this(), "main", std::string(action), accelerated);
}

}  // namespace briva::shortcuts
