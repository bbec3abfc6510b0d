#include "shortcuts/shortcut_worker.hpp"

#include "logging/log.hpp"
#include "overlay/overlay_motion.hpp"
#include "records/shortcut_plan.hpp"

namespace briva::shortcuts {

using records::RunOnWorker;
using records::ShortcutCommand;
using records::ShortcutEvent;
using records::ShortcutRuntime;
using records::SyncCommand;
using records::send_shortcut_command;

namespace {
constexpr std::string_view kTarget = "briva_assistant_lib::shortcuts";

// Registrations follow the window state; the full table arrives with the
// shortcut settings. Here the flags are brought up to date.
void resync_registrations(shell::App& app, ShortcutRuntime& runtime) {
  auto overlay = app.get_window("main");
  runtime.overlay_motion_shortcuts_active = overlay && overlay->is_visible();
  runtime.return_shortcut_registered = false;
}
}  // namespace

void shortcut_worker(std::shared_ptr<shell::App> app, Receiver<ShortcutCommand> commands, records::GlobalShortcutSettings initial_table) {
  auto runtime = app->try_state<ShortcutRuntime>();
  auto plan = records::compile_shortcut_plan(initial_table);
  log::debug(kTarget, "shortcuts: worker started",
             {{"plan_entries", static_cast<std::uint64_t>(plan ? plan->size() : 0)}, {"plan_error", plan ? "" : plan.error()}});
  while (auto command = commands.recv()) {
    if (auto* run = std::get_if<RunOnWorker>(&*command)) {
      if (runtime) runtime->overlay_motion_shortcuts_active = false;
      overlay::bump_overlay_motion_generation(*app);
      if (run->job) run->job(*app);
      if (runtime) {
        ++runtime->jobs_run;
        resync_registrations(*app, *runtime);
      }
    } else if (std::holds_alternative<SyncCommand>(*command)) {
      if (runtime) resync_registrations(*app, *runtime);
    } else if (auto* event = std::get_if<ShortcutEvent>(&*command)) {
      log::debug(kTarget, "shortcuts: event",
                 {{"id", event->id}, {"state", event->state == shell::ShortcutState::Pressed ? "pressed" : "released"}});
    }
  }
}

void on_global_shortcut_event(shell::App& app, std::uint32_t shortcut_id, shell::ShortcutState state) {
  if (auto sent = send_shortcut_command(app, ShortcutEvent{shortcut_id, state}); !sent)
    log::warn(kTarget, "shortcut event enqueue failed", {{"error", sent.error()}});
}

}  // namespace briva::shortcuts
