/*
 * Keeps the desktop's hotkey registrations equal to the part of the shortcut table that may fire
 * at this moment. A sync reads the window and overlay state, filters the compiled plan, withdraws
 * entries that no longer match, registers the missing ones, then publishes flags and a status
 * record. The worker state's registered_hotkeys says what is held now, and registration_errors,
 * keyed by the same ids, says what went wrong. The status builder works the situation out again
 * from the same inputs, so it can also be called without a sync.
 */
#include "shortcuts/registration_sync.hpp"

#include <algorithm>
#include <map>

#include "logging/log.hpp"
#include "overlay/overlay_motion.hpp"
#include "overlay/window_visibility.hpp"
#include "records/app_state.hpp"
#include "records/shortcut_runtime.hpp"

namespace briva::shortcuts {

using records::ShortcutContext;
using records::ShortcutPlanEntry;
using records::ShortcutStatus;

namespace {

constexpr std::string_view kRegistrationSyncTarget = "briva_assistant_lib::shortcuts";

// A window that does not exist counts as not shown, so callers need no existence test of their
// own.
bool window_shown(const shell::App& app, std::string_view label) {
  auto window = app.get_window(label);
  return window && window->is_visible() && !window->is_minimized();
}

bool is_motion_entry(const ShortcutPlanEntry& entry) {
  return !entry.toggle_overlay && (entry.action.starts_with("move-") || entry.action.starts_with("resize-"));
}

// Entries allowed now, by hotkey id.
std::map<std::uint32_t, ShortcutPlanEntry> desired_hotkeys(const records::ShortcutPlan& plan, bool overlay_active, bool cancel_armed,
                                                           ShortcutContext context) {
  // Keyed by id, so a later plan entry with the same id replaces an earlier one. In the Capture
  // context the map comes out empty, which makes the sync withdraw everything.
  std::map<std::uint32_t, ShortcutPlanEntry> desired;
  for (const auto& entry : plan)
    if (action_allowed(entry, overlay_active, cancel_armed, context)) desired[platform::hotkey_id(entry.hotkey)] = entry;
  return desired;
}

// Compares the entry as well as the id: an id that now carries a different entry is a mismatch, so
// the sync unregisters it and registers it again.
bool holds_identical(const std::map<std::uint32_t, ShortcutPlanEntry>& map, std::uint32_t id, const ShortcutPlanEntry& entry) {
  auto found = map.find(id);
  return found != map.end() && found->second == entry;
}

void append_once(std::vector<std::string>& list, const std::string& text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

}  // namespace

std::string_view registration_error_code(std::string_view facility_error) {
  // The constant's last character is left out of the prefix, so an error text that continues
  // differently from there still counts as unavailable.
  return facility_error.starts_with(platform::kHotkeyAlreadyRegistered.substr(0, platform::kHotkeyAlreadyRegistered.size() - 1))
             ? kShortcutUnavailable
             : kShortcutRegistrationFailed;
}

void wake_overlay_motion(const shell::App& app) { overlay::bump_overlay_motion_generation(app); }

void interrupt_shortcut_actions(const shell::App& app) {
  if (auto runtime = app.try_state<records::ShortcutRuntime>()) {
    // Queued presses carry the epoch read when they arrived, so raising it makes the dispatcher
    // drop named actions still waiting. Toggle presses are not compared with it.
    ++runtime->action_epoch;
    // With the flag already false, a sync that follows does not raise the epoch a second time for
    // the same change.
    runtime->overlay_active = false;
  }
  wake_overlay_motion(app);
}

bool compute_overlay_active(const shell::App& app) {
  // Tested first because the toggle's mark outweighs what the window itself reports. Without a
  // visibility record the check is passed over, not failed.
  if (auto visibility = app.try_state<overlay::VisibilityRuntime>(); visibility && visibility->hidden_by_toggle.load()) return false;
  if (!app.get_window("main")) return false;
  auto state = app.try_state<records::AppState>();
  if (!state || overlay::overlay_marked_parked(app)) return false;
  // The result of lock() is a temporary that ends with this condition, so it is not held while the
  // window is queried below.
  if (!state->lock()->current_meeting_id) return false;
  return window_shown(app, "main");
}

bool window_is_foreground(const shell::App& app, std::string_view label) {
  return app.focus_tracker().owner() == "window:" + std::string(label);
}

// Takes the windows in a fixed order and lets a later one override an earlier one only where the
// rules allow. Example: home is in front with Normal and main is shown behind it with Modal; home
// leaves the result Normal and unlocked, then main sets Modal, so named actions are blocked
// although the front window is free.
ShortcutContext effective_shortcut_context(const shell::App& app, const ShortcutWorkerState& state) {
  ShortcutContext result = ShortcutContext::Normal;
  bool locked = false;
  for (std::string_view label : {"home", "main"}) {
    // A hidden or minimised window's last report is ignored, so a dialog left open in it does not
    // keep the hotkeys blocked.
    if (!window_shown(app, label)) continue;
    auto reported = state.window_contexts.find(std::string(label));
    const auto context = reported == state.window_contexts.end() ? ShortcutContext::Normal : reported->second;
    const bool foreground = window_is_foreground(app, label);
    // Returns even after home has locked Modal. A Capture report from a window that is not in
    // front matches no branch and changes nothing.
    if (foreground && context == ShortcutContext::Capture) return ShortcutContext::Capture;
    if (context == ShortcutContext::Modal) {
      result = ShortcutContext::Modal;
      locked = true;
    } else if (!locked && foreground) {
      result = context;
      // The lock keeps main from replacing a context other than Normal taken from home; a Modal
      // still replaces it, since that branch does not look at the lock.
      locked = context != ShortcutContext::Normal;
    }
  }
  return result;
}

// The order of the tests matters: Capture blocks even the toggle, while the toggle passes before
// the overlay is looked at, because it must work while the windows are hidden. The other actions
// need an active overlay and a Normal context.
bool action_allowed(const ShortcutPlanEntry& entry, bool overlay_active, bool cancel_armed, ShortcutContext context) {
  if (context == ShortcutContext::Capture) return false;
  if (entry.toggle_overlay) return true;
  if (entry.action == "cancel") return overlay_active && cancel_armed && context == ShortcutContext::Normal;
  return overlay_active && context == ShortcutContext::Normal;
}

// Several actions can share one id: "move-left" and "move-right" both give "move_window", so their
// hotkeys end up in one status record. A name that matches neither the table nor a prefix falls
// through to "change_monitor", so a new action needs its own row or prefix.
std::string shortcut_action_id(const ShortcutPlanEntry& entry) {
  if (entry.toggle_overlay) return "toggle_overlay";
  static const std::map<std::string, std::string, std::less<>> kByName = {
      {"help", "quick_help"},         {"say", "quick_say"},          {"ask", "quick_questions"}, {"recap", "quick_recap"},
      {"open-shortcuts", "open_shortcuts"}, {"cancel", "cancel_response"}, {"reset", "reset_window"},
  };
  if (auto found = kByName.find(entry.action); found != kByName.end()) return found->second;
  if (entry.action.starts_with("move-")) return "move_window";
  if (entry.action.starts_with("resize-")) return "resize_window";
  return "change_monitor";
}

void sync_shortcut_registrations(shell::App& app, ShortcutWorkerState& state) {
  auto runtime = app.try_state<records::ShortcutRuntime>();
  // 1: the situation, and a changed context interrupts the actions.
  const bool overlay_active = compute_overlay_active(app);
  const auto context = effective_shortcut_context(app, state);
  // The interrupt comes before any registration changes, so presses queued under the old context
  // are already stale when the set of live hotkeys moves.
  if (context != state.effective_context) {
    interrupt_shortcut_actions(app);
    state.effective_context = context;
  }
  // 2-3: what may be live.
  auto plan = records::compile_shortcut_plan(state.settings);
  // With a table that does not compile, the registrations, flags and last status stay as they
  // were; the new context has already been stored.
  if (!plan) return;
  const auto desired = desired_hotkeys(*plan, overlay_active, state.cancel_enabled, context);

  // 4: a keyboard move or resize stops when its hotkeys go or change.
  for (const auto& [id, entry] : state.registered_hotkeys) {
    // One interrupt stops whatever motion is running, so the first mismatch ends the search.
    if (is_motion_entry(entry) && !holds_identical(desired, id, entry)) {
      interrupt_shortcut_actions(app);
      break;
    }
  }

  // 5: withdraw what should not be live.
  std::vector<std::uint32_t> stale;
  // The ids are collected first because erasing from the map inside a range loop over it would
  // invalidate the iterator.
  for (const auto& [id, entry] : state.registered_hotkeys)
    if (!holds_identical(desired, id, entry)) stale.push_back(id);
  for (auto id : stale) {
    const auto& entry = state.registered_hotkeys.at(id);
    if (auto done = app.unregister_global_hotkey(entry.hotkey); !done) {
      log::warn(kRegistrationSyncTarget, "shortcut unregister failed", {{"error", done.error()}, {"shortcut", platform::hotkey_text(entry.hotkey)}});
      state.registration_errors[id] = std::string(kShortcutRestoreFailed);
      // The entry stays in registered_hotkeys, so the next sync that finds it unwanted tries to
      // unregister it again.
      continue;
    }
    // This ends the life of the entry reference taken above; the id is a separate copy and stays
    // usable.
    state.registered_hotkeys.erase(id);
    state.registration_errors.erase(id);
  }

  // 6: register what is missing.
  for (const auto& [id, entry] : desired) {
    // Also clears an old error: if unregistering failed while a dialog was open and the dialog
    // then closes, the hotkey is wanted again and its restore failure no longer applies.
    if (holds_identical(state.registered_hotkeys, id, entry)) {
      state.registration_errors.erase(id);
      continue;
    }
    if (auto done = app.register_global_hotkey(entry.hotkey); !done) {
      log::warn(kRegistrationSyncTarget, "shortcut registration failed", {{"error", done.error()}, {"shortcut", platform::hotkey_text(entry.hotkey)}});
      state.registration_errors[id] = std::string(registration_error_code(done.error()));
      // The id is not recorded as held, so a later sync that still wants it makes a new attempt.
      continue;
    }
    state.registered_hotkeys[id] = entry;
    state.registration_errors.erase(id);
  }

  // 7-8: the flags other threads read.
  if (runtime) {
    // Acts on the change from active to inactive, not on every inactive sync, so presses queued
    // while the overlay was in use are dropped once.
    if (!overlay_active && runtime->overlay_active.load()) {
      ++runtime->action_epoch;
      wake_overlay_motion(app);
    }
    runtime->overlay_active = overlay_active;
    bool toggle_ready = false;
    for (const auto& [id, entry] : desired)
      if (entry.toggle_overlay) toggle_ready = holds_identical(state.registered_hotkeys, id, entry);
    runtime->return_shortcut_ready = toggle_ready;
  }

  // 9: tell the pages when anything changed.
  auto status = build_shortcut_status(app, state);
  // The first sync has no last status and so emits. The revision is part of the record, so a saved
  // table is announced even if the rest is equal.
  if (state.last_status && *state.last_status == status) return;
  app.emit("shortcut-status-changed", records::global_shortcuts_state_to_json(status));
  state.last_status = std::move(status);
}

records::GlobalShortcutsState build_shortcut_status(const shell::App& app, const ShortcutWorkerState& state) {
  const bool overlay_active = compute_overlay_active(app);
  const auto context = effective_shortcut_context(app, state);
  // Grouped by action id, not by hotkey: one unheld hotkey makes the whole action inactive, and
  // one disallowed entry marks it suspended.
  std::map<std::string, ShortcutStatus> statuses;
  if (auto plan = records::compile_shortcut_plan(state.settings)) {
    for (const auto& entry : *plan) {
      const auto id = platform::hotkey_id(entry.hotkey);
      const auto text = platform::hotkey_text(entry.hotkey);
      std::vector<std::string> actions{shortcut_action_id(entry)};
      // An accelerated entry is listed twice: an accelerated "move-left" adds its hotkey to both
      // "move_window" and "accelerate_window".
      if (!entry.toggle_overlay && entry.accelerated) actions.emplace_back("accelerate_window");
      for (const auto& action : actions) {
        auto& status = statuses.try_emplace(action).first->second;  // starts active
        status.accelerators.push_back(text);
        if (!state.registered_hotkeys.contains(id)) status.active = false;
        if (!action_allowed(entry, overlay_active, state.cancel_enabled, context)) status.suspended = true;
        if (auto error = state.registration_errors.find(id); error != state.registration_errors.end()) {
          status.error = error->second;
          status.failed_accelerators.push_back(text);
        }
      }
    }
  }
  // Hotkeys that could not be unregistered, whatever the table says now.
  for (const auto& [id, entry] : state.registered_hotkeys) {
    auto error = state.registration_errors.find(id);
    if (error == state.registration_errors.end()) continue;
    // The action may have no entry in the plan any more. A record created here is set inactive,
    // yet shows the hotkey that is still held and its error.
    auto [slot, created] = statuses.try_emplace(shortcut_action_id(entry));
    if (created) slot->second.active = false;
    slot->second.error = error->second;
    const auto text = platform::hotkey_text(entry.hotkey);
    append_once(slot->second.failed_accelerators, text);
    append_once(slot->second.accelerators, text);
  }

  records::GlobalShortcutsState out;
  out.settings = state.settings;
  // Must come before the map is moved into the result below.
  if (auto toggle = statuses.find("toggle_overlay"); toggle != statuses.end()) out.toggle_overlay = toggle->second;
  else out.toggle_overlay.active = false;
  out.registrations = std::move(statuses);
  out.revision = state.revision;
  out.migration_warning = state.migration_warning;
  return out;
}

}  // namespace briva::shortcuts
