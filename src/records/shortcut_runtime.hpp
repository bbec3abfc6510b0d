#pragma once
// The shortcut worker's mailbox and the flags it keeps: every window job,
// hotkey event and table change reaches the worker "assistant-shortcuts"
// through this record, and the overlay code reads the flags it writes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>

#include "base/channel.hpp"
#include "base/result.hpp"
#include "platform/shell/app.hpp"

namespace briva::records {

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

// Hands a command to the worker without waiting; "shortcut_runtime_unavailable"
// when the worker's sender is missing or the worker is gone.
Status send_shortcut_command(const shell::App& app, ShortcutCommand command);

void request_shortcut_sync(const shell::App& app);

}  // namespace briva::records
