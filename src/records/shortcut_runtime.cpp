/*
 * Passes commands to the shortcut worker by looking up the shared ShortcutRuntime record, copying
 * its sender and sending through the copy.
 */
#include "records/shortcut_runtime.hpp"

#include "logging/log.hpp"

namespace briva::records {

namespace {
constexpr std::string_view kShortcutRuntimeTarget = "briva_assistant_lib::shortcuts";
}  // namespace

Status send_shortcut_command(const shell::App& app, ShortcutCommand command) {
  auto runtime = app.try_state<ShortcutRuntime>();
  if (!runtime) return err("shortcut_runtime_unavailable");
  // The copy outlives the block below, so the lock is released before the send and a send cannot
  // hold up other users of the mutex.
  std::optional<Sender<ShortcutCommand>> sender;
  {
    std::lock_guard lock(runtime->mutex);
    sender = runtime->sender;
  }
  if (!sender || sender->try_send(std::move(command))) return err("shortcut_runtime_unavailable");
  return {};
}

void request_shortcut_sync(const shell::App& app) {
  if (auto sent = send_shortcut_command(app, SyncCommand{}); !sent)
    log::warn(kShortcutRuntimeTarget, "shortcut sync enqueue failed", {{"error", sent.error()}});
}

}  // namespace briva::records
