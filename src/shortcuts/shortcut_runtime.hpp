#pragma once
// The shortcut worker "assistant-shortcuts": it owns the global shortcut
// registrations and also runs the queued home and overlay window jobs, one
// at a time, in the order received.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/channel.hpp"
#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "shortcuts/shortcut_settings.hpp"

namespace briva::shortcuts {

struct SyncCommand {};
struct RunOnWorker {
  std::function<void(shell::App&)> job;
};
struct ShortcutEvent {
  std::uint32_t id;
  shell::ShortcutState state;
};
using ShortcutCommand = std::variant<SyncCommand, RunOnWorker, ShortcutEvent>;

struct ShortcutRuntime {
  std::mutex mutex;
  std::optional<Sender<ShortcutCommand>> sender;
  std::atomic<bool> overlay_motion_shortcuts_active{false};
  std::atomic<bool> return_shortcut_registered{false};
  std::atomic<std::uint64_t> jobs_run{0};
};

// Body of the thread "assistant-shortcuts".
void shortcut_worker(std::shared_ptr<shell::App> app, Receiver<ShortcutCommand> commands, GlobalShortcutSettings initial_table);

// Hands a command to the worker without waiting; "shortcut_runtime_unavailable"
// when the worker's sender is missing or the worker is gone.
Status send_shortcut_command(const shell::App& app, ShortcutCommand command);

void request_shortcut_sync(const shell::App& app);

// The handler given to the global-shortcut plugin; never waits.
void on_global_shortcut_event(shell::App& app, std::uint32_t shortcut_id, shell::ShortcutState state);

}  // namespace briva::shortcuts
