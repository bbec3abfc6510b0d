#pragma once
// The shortcut worker's mailbox and the values it keeps for other threads:
// every window job, hotkey event, context report and table change reaches
// the worker "assistant-shortcuts" through this record, and the overlay and
// window code read the flags it writes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/channel.hpp"
#include "base/oneshot.hpp"
#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "records/shortcut_settings.hpp"
#include "records/shortcut_status.hpp"

namespace briva::records {

// A press or release with the epochs as they stood when it arrived; the
// worker drops it when they have moved since.
struct HotkeyEvent {
  std::uint32_t id = 0;
  shell::ShortcutState state = shell::ShortcutState::Pressed;
  std::uint64_t action_epoch = 0;
  std::uint64_t hotkey_epoch = 0;
};
struct SyncCommand {};
// A window job run on the worker thread; the registrations are synced after it.
struct RunOnWorker {
  std::function<void(shell::App&)> job;
};
struct SetContext {
  std::string window_label;
  ShortcutContext context = ShortcutContext::Normal;
  bool reduced_motion = false;
  OneShotSender<Status> reply;
};
struct SetCancelEnabled {
  bool enabled = false;
  OneShotSender<bool> reply;  // an acknowledgement
};
struct GetState {
  OneShotSender<GlobalShortcutsState> reply;
};
struct SetSettings {
  GlobalShortcutSettings settings;
  std::uint64_t expected_revision = 0;
  OneShotSender<Result<GlobalShortcutsState>> reply;
};
using ShortcutCommand = std::variant<HotkeyEvent, SyncCommand, RunOnWorker, SetContext, SetCancelEnabled, GetState, SetSettings>;

struct ShortcutRuntime {
  std::mutex mutex;  // guards `sender` only, never held while sending
  std::optional<Sender<ShortcutCommand>> sender;
  // Copied into every hotkey event; the worker increments them.
  std::atomic<std::uint64_t> action_epoch{0};
  std::atomic<std::uint64_t> hotkey_epoch{0};
  // The overlay is shown, not minimised, not hidden by the toggle, not
  // parked, and a meeting is bound. Written by the worker only.
  std::atomic<bool> overlay_active{false};
  // The `toggle_overlay` hotkey is registered. Written by the worker only.
  std::atomic<bool> return_shortcut_ready{false};
  std::atomic<std::uint64_t> jobs_run{0};
};

// Hands a command to the worker without waiting; "shortcut_runtime_unavailable"
// when the worker's sender is missing or the worker is gone.
Status send_shortcut_command(const shell::App& app, ShortcutCommand command);

// Sends Sync; a failure is only logged ("shortcut sync enqueue failed").
void request_shortcut_sync(const shell::App& app);

}  // namespace briva::records
