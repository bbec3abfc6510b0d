/*
 * Runs the command loop that alone changes the worker state it creates, so that state needs no
 * lock. Start-up settles the table and does a first sync; after that each command is handled to
 * its end before the next is received. Commands that may affect the hotkeys finish with a sync,
 * and those with a reply answer after it. Two epochs in the shared runtime make queued presses
 * stale: the facility's handler stamps them on a press, and the dispatcher compares them later.
 */
#include "shortcuts/shortcut_worker.hpp"

#include <set>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "overlay/overlay_motion.hpp"
#include "records/shortcut_plan.hpp"
#include "settings/quick_settings_file.hpp"
#include "shortcuts/registration_sync.hpp"
#include "shortcuts/shortcut_actions.hpp"
#include "shortcuts/shortcut_table_file.hpp"

namespace briva::shortcuts {

using records::ShortcutCommand;
using records::ShortcutContext;
using records::ShortcutRuntime;

namespace {

constexpr std::string_view kTarget = "briva_assistant_lib::shortcuts";
constexpr std::string_view kMigrationSaveFailed = "shortcut_migration_save_failed";

std::shared_ptr<ShortcutRuntime> runtime_of(const shell::App& app) { return app.try_state<ShortcutRuntime>(); }

// Stronger than the action epoch: presses queued before this are dropped even when they belong to
// the toggle.
void bump_hotkey_epoch(const shell::App& app) {
  if (auto runtime = runtime_of(app)) ++runtime->hotkey_epoch;
}

// Both epochs go up before the job, so a press queued earlier cannot act on windows the job has
// since changed. The closing sync picks up the new window state.
void run_job(shell::App& app, ShortcutWorkerState& state, records::RunOnWorker& command) {
  bump_hotkey_epoch(app);
  interrupt_shortcut_actions(app);
  // Calling an empty std::function would throw, so an empty job is skipped but still counted.
  if (command.job) command.job(app);
  // Releases what the job captured before the counter moves and the sync runs.
  command.job = nullptr;
  if (auto runtime = runtime_of(app)) ++runtime->jobs_run;
  sync_shortcut_registrations(app, state);
}

void set_context(shell::App& app, ShortcutWorkerState& state, records::SetContext& command) {
  // try_emplace leaves a known label's value alone, so the old context can still be read before it
  // is overwritten. A window's first report counts as a change, even when it is Normal.
  auto [slot, inserted] = state.window_contexts.try_emplace(command.window_label, command.context);
  const auto old_context = slot->second;
  slot->second = command.context;
  if (inserted || old_context != command.context) {
    // Entering or leaving Capture also makes waiting toggle presses stale; other changes leave
    // those valid.
    if (command.context == ShortcutContext::Capture || (!inserted && old_context == ShortcutContext::Capture)) bump_hotkey_epoch(app);
    interrupt_shortcut_actions(app);
  }
  if (auto motion = app.try_state<overlay::OverlayMotionRuntime>()) overlay::set_overlay_reduced_motion(*motion, command.reduced_motion);
  sync_shortcut_registrations(app, state);
  // A shown Capture window in front leaves nothing allowed. Hotkeys still held here, because the
  // window is not in front or an unregister failed, would take key presses meant for the capture,
  // so the sender gets an error.
  if (command.context == ShortcutContext::Capture && !state.registered_hotkeys.empty()) {
    command.reply.send(err(std::string(kShortcutSuspendFailed)));
    return;
  }
  command.reply.send(Status{});
}

// Registers the new table's hotkeys that neither stay registered nor
// belong to the current table; the first refusal is the reply text.
Status preflight(shell::App& app, ShortcutWorkerState& state, const records::ShortcutPlan& current, const records::ShortcutPlan& next) {
  std::set<std::uint32_t> current_ids;
  for (const auto& entry : current) current_ids.insert(platform::hotkey_id(entry.hotkey));
  for (const auto& entry : next) {
    const auto id = platform::hotkey_id(entry.hotkey);
    // Ids of the current table are skipped even when not held now, for they may just be suspended.
    // Example: the current table has A and B with A held, the next has A, B and C; only C is
    // tried.
    if (state.registered_hotkeys.contains(id) || current_ids.contains(id)) continue;
    if (auto done = app.register_global_hotkey(entry.hotkey); !done) {
      const auto text = platform::hotkey_text(entry.hotkey);
      log::warn(kTarget, "shortcut preflight failed", {{"error", done.error()}, {"shortcut", text}});
      return err(fmt::format("{}:{}:{}", registration_error_code(done.error()), shortcut_action_id(entry), text));
    }
    // Recorded as held so that, if a later step fails, the sync under the old table finds it
    // unwanted and withdraws it.
    state.registered_hotkeys[id] = entry;
  }
  return {};
}

Result<records::GlobalShortcutsState> set_settings(shell::App& app, ShortcutWorkerState& state, const records::SetSettings& command) {
  // Raised before the checks, so waiting presses are dropped even if the new table is then
  // refused.
  bump_hotkey_epoch(app);
  auto next = records::compile_shortcut_plan(command.settings);
  if (!next) return Error{next.error()};
  // Guards against saving over a change the sender has not seen: if two pages read revision 3 and
  // the first save makes it 4, the second, still expecting 3, is refused.
  if (command.expected_revision != state.revision) return err(std::string(kShortcutSettingsChanged));
  // An equal table is neither written nor given a new revision; the sync still retries hotkeys
  // that are missing.
  if (command.settings == state.settings) {
    sync_shortcut_registrations(app, state);
    return build_shortcut_status(app, state);
  }
  interrupt_shortcut_actions(app);
  auto current = records::compile_shortcut_plan(state.settings);
  if (!current) return Error{current.error()};
  if (auto checked = preflight(app, state, *current, *next); !checked) {
    // The unchanged table takes back what the preflight registered.
    sync_shortcut_registrations(app, state);
    return Error{checked.error()};
  }
  // The file is written before the state in memory changes, so a failed write leaves the old table
  // in force and the sync withdraws the preflight's hotkeys.
  if (auto written = write_shortcut_table(app, command.settings); !written) {
    sync_shortcut_registrations(app, state);
    return Error{written.error()};
  }
  // A hotkey that stays registered now fires what the new table gives it.
  for (const auto& entry : *next) {
    // Replacing the held entry makes it identical to the wanted one, so the sync does not
    // unregister the hotkey and risk failing to get it back. Held ids absent from the new table
    // are left for the sync to withdraw.
    auto registered = state.registered_hotkeys.find(platform::hotkey_id(entry.hotkey));
    if (registered != state.registered_hotkeys.end()) registered->second = entry;
  }
  state.settings = command.settings;
  ++state.revision;
  // These errors belong to the old table; the sync below records those that hold for the new one.
  state.registration_errors.clear();
  state.migration_warning.reset();
  sync_shortcut_registrations(app, state);
  app.emit("shortcut-settings-changed", records::serialize_global_shortcuts(state.settings));
  return build_shortcut_status(app, state);
}

}  // namespace

ShortcutWorkerState start_shortcut_worker(shell::App& app, records::GlobalShortcutSettings initial_table) {
  ShortcutWorkerState state;
  state.settings = std::move(initial_table);
  if (!records::compile_shortcut_plan(state.settings)) {
    // In memory only: the file keeps the user's table until a change is saved.
    state.settings = records::default_global_shortcuts();
    state.migration_warning = std::string(records::kShortcutInvalid);
  }
  // A warning from the fallback to defaults takes precedence over the stored one; a failed
  // migration save below replaces either.
  if (auto stored = settings::load_quick_settings(app); stored && !state.migration_warning)
    state.migration_warning = stored->shortcut_migration_warning;
  if (auto persisted = persist_pending_shortcut_migration(app); !persisted) {
    log::warn(kTarget, "shortcut migration could not be saved", {{"error", persisted.error()}});
    state.migration_warning = std::string(kMigrationSaveFailed);
  }
  sync_shortcut_registrations(app, state);
  return state;
}

// The branch is chosen at compile time by the command's type. The chain has no final else, so a
// new command type without a branch would compile and do nothing.
void handle_shortcut_command(shell::App& app, ShortcutWorkerState& state, ShortcutCommand command) {
  std::visit(
      [&](auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, records::HotkeyEvent>) {
          dispatch_hotkey_event(app, state, c);
        } else if constexpr (std::is_same_v<T, records::SyncCommand>) {
          sync_shortcut_registrations(app, state);
        } else if constexpr (std::is_same_v<T, records::RunOnWorker>) {
          run_job(app, state, c);
        } else if constexpr (std::is_same_v<T, records::SetContext>) {
          set_context(app, state, c);
        } else if constexpr (std::is_same_v<T, records::SetCancelEnabled>) {
          state.cancel_enabled = c.enabled;
          // The sync comes before the reply, so the sender hears back after the cancel hotkey has
          // been added or withdrawn, or the attempt has failed.
          sync_shortcut_registrations(app, state);
          c.reply.send(true);
        } else if constexpr (std::is_same_v<T, records::GetState>) {
          c.reply.send(build_shortcut_status(app, state));
        } else if constexpr (std::is_same_v<T, records::SetSettings>) {
          c.reply.send(set_settings(app, state, c));
        }
      },
      command);
}

void shortcut_worker(std::shared_ptr<shell::App> app, Receiver<ShortcutCommand> commands, records::GlobalShortcutSettings initial_table) {
  auto state = start_shortcut_worker(*app, std::move(initial_table));
  log::debug(kTarget, "shortcuts: worker started", {{"registered", static_cast<std::uint64_t>(state.registered_hotkeys.size())}});
  while (auto command = commands.recv()) handle_shortcut_command(*app, state, std::move(*command));
}

// The epochs are read at the press, not when the worker gets to it; the difference between the two
// moments is what shows a press to be stale. Without a runtime both are 0, and the dispatcher then
// skips the comparison.
void on_global_shortcut_event(shell::App& app, std::uint32_t shortcut_id, shell::ShortcutState state) {
  auto runtime = runtime_of(app);
  const std::uint64_t action_epoch = runtime ? runtime->action_epoch.load() : 0;
  const std::uint64_t hotkey_epoch = runtime ? runtime->hotkey_epoch.load() : 0;
  if (auto sent = records::send_shortcut_command(app, records::HotkeyEvent{shortcut_id, state, action_epoch, hotkey_epoch}); !sent)
    log::error(kTarget, "shortcut event enqueue failed", {{"error", sent.error()}});
}

}  // namespace briva::shortcuts
