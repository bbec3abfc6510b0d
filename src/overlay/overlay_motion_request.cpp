/*
 * Turns a motion command into a receiver for its answer, normally by posting it to the worker's
 * runtime. apply_overlay_placement then blocks on that receiver, so it must not be called on the
 * main thread: the worker's handlers wait for that thread to take their snapshot, and both would
 * stall.
 */
#include "overlay/overlay_motion_request.hpp"

#include "records/shortcut_runtime.hpp"

namespace briva::overlay {

namespace {

bool motion_shortcuts_active(const shell::App& app) {
  auto shortcuts_runtime = app.try_state<records::ShortcutRuntime>();
  return shortcuts_runtime && shortcuts_runtime->overlay_active.load();
}

}  // namespace

Result<OverlayMotionReceiver> request_overlay_motion(shell::App& app, OverlayMotionCommand command,
                                                     std::optional<std::uint64_t> expected_generation) {
  const auto kind = command.kind;
  const bool gesture_kind =
      kind == OverlayMotionKind::KeyboardMotion || kind == OverlayMotionKind::WindowAction || kind == OverlayMotionKind::BeginPointerGesture;
  if (gesture_kind && !motion_shortcuts_active(app)) {
    // The answer is sent before the receiver is returned, so callers wait on it as usual and get
    // null straight away.
    auto [tx, rx] = make_oneshot<OverlayMotionAnswer>();
    tx.send(shell::Json(nullptr));
    return rx;
  }
  auto runtime = app.try_state<OverlayMotionRuntime>();
  if (!runtime) return err("overlay motion is not initialized");
  return post_overlay_motion_command(*runtime, std::move(command), expected_generation);
}

Result<shell::Json> apply_overlay_placement(shell::App& app, OverlayMotionCommand command) {
  auto receiver = request_overlay_motion(app, std::move(command));
  if (!receiver) return err(receiver.error());
  auto answer = receiver->wait();
  // No answer means the sender was dropped; an error the worker did send is passed on unchanged
  // below.
  if (!answer) return err(std::string(kMotionWorkerDisconnected));
  return std::move(*answer);
}

}  // namespace briva::overlay
