/*
 * Carries one native drag of the overlay from its start to its single reply. install_native_drag
 * fills a shared record, installs a callback that holds it and then posts a message to the window;
 * the callback answers that message with run_drag, which stays in the move loop while moving
 * messages reach the same callback and are snapped or cut off. The callback must be in place
 * before the message is posted. Endings raise the gesture's generation first and reply afterwards,
 * through detach_native_drag once a record exists.
 */
#include "overlay/overlay_drag.hpp"

#include "logging/log.hpp"
#include "records/shortcut_runtime.hpp"

namespace briva::overlay {

namespace {

constexpr std::string_view kOverlayDragTarget = "briva_assistant_lib::overlay_motion::native_drag";

// Without a shortcut runtime the answer is false, which makes a running drag count as overtaken.
bool overlay_drag_motion_shortcuts_active(const shell::App& app) {
  auto shortcuts = app.try_state<records::ShortcutRuntime>();
  return shortcuts && shortcuts->overlay_active.load();
}

// A drag that never started still ends its gesture.
void end_without_drag(OverlayMotionRuntime& motion, std::uint64_t generation, OneShotSender<Status>& reply, Status result) {
  bump_overlay_generation(motion, generation);
  reply.send(std::move(result));
}

// If either read fails the caller gets back the rectangle it passed in. Edges are absolute: x 100
// with width 560 gives a right edge of 660.
shell::DragRect current_rect(const shell::Window& window, const shell::DragRect& fallback) {
  auto position = window.outer_position();
  auto size = window.outer_size();
  if (!position || !size) return fallback;
  return {position->x, position->y, position->x + static_cast<std::int32_t>(size->width),
          position->y + static_cast<std::int32_t>(size->height)};
}

// WM_MOVING while the drag is current: snap to the centre, or leave it to the default.
bool snap_proposed(shell::App& app, shell::DragRect& proposed) {
  auto snapshot = snapshot_overlay_monitors(app);
  if (!snapshot || snapshot->monitors.empty()) return false;
  const Rect rect{static_cast<double>(proposed.left), static_cast<double>(proposed.top),
                  static_cast<double>(proposed.right) - proposed.left, static_cast<double>(proposed.bottom) - proposed.top};
  const auto& monitor = snapshot->monitors[pick_monitor_for_rect(snapshot->monitors, rect)];
  // Written as a negation so that NaN is refused along with zero and negative scales.
  if (!(monitor.dpr > 0)) return false;
  // Taken before the left edge is overwritten and added back to it below, so snapping shifts the
  // window without resizing it.
  const std::int32_t width = proposed.right - proposed.left;
  proposed.left = snapped_drag_left(monitor, proposed);
  proposed.right = saturate_to_i32(static_cast<double>(proposed.left) + width);
  return true;
}

Status run_drag(shell::App& app, NativeDragRecord& record) {
  auto& host = app.native_drag();
  const bool primary_is_right = host.buttons_swapped();
  // The start message was posted, so by now the button may be up or the generation overtaken. That
  // ends the drag as a plain success, not an error.
  if (!native_drag_still_current(record) || !host.button_down(primary_is_right)) return {};
  auto cursor = host.cursor_position();
  if (!cursor) return err(cursor.error());
  if (auto released = host.release_capture(); !released) return released;
  host.run_move_loop(*record.window, *cursor);
  // The overlay can be closed while the move loop runs, so this is checked again after it.
  if (!record.window->is_closed()) host.post_button_up(record.window->label());
  return {};
}

}  // namespace

// On a monitor spanning 0 to 1920 at scale 1, a window 560 wide is centred at 680: a proposed left
// of 690 becomes 680, while 700 is 20 away and stays.
std::int32_t snapped_drag_left(const MonitorInfo& monitor, const shell::DragRect& proposed) {
  const double width = static_cast<double>(proposed.right) - proposed.left;
  const double left = static_cast<double>(proposed.left);
  const double snapped = snap_to_monitor_centre(monitor, left, width);
  if (snapped == left) return proposed.left;
  return saturate_to_i32(round_half_away(snapped));
}

bool native_drag_still_current(const NativeDragRecord& record) {
  auto app = record.app.lock();
  if (!app || record.motion->generation.load() != record.generation) return false;
  return overlay_drag_motion_shortcuts_active(*app) && !overlay_marked_parked(*app);
}

// May run twice for one drag, for instance when the window is destroyed inside the move loop and
// run_drag then returns. The detached flag, the generation comparison and the emptied reply keep
// the second call from repeating what is done.
void detach_native_drag(NativeDragRecord& record, Status result, bool force) {
  if (!record.detached) {
    auto app = record.app.lock();
    const bool removed = app && app->native_drag().remove_callback(record.window->label(), record.generation);
    if (removed || force) record.detached = true;
    else log::warn(kOverlayDragTarget, "could not detach overlay drag callback", {{"generation", record.generation}});
  }
  bump_overlay_generation(*record.motion, record.generation);
  if (record.reply) {
    auto reply = std::move(*record.reply);
    // A moved-from optional still counts as engaged, so it is emptied explicitly; the Moving case
    // reads it to tell whether the drag is over.
    record.reply.reset();
    reply.send(std::move(result));
  }
}

bool native_drag_subclass_proc(const std::shared_ptr<NativeDragRecord>& record, const shell::DragMessage& message) {
  switch (message.kind) {
    case shell::DragMessageKind::Registered: {
      // Both values must match, so a message left from another generation's drag does not start
      // this one.
      if (message.message != record->drag_message || message.wparam != record->generation) return false;
      auto app = record->app.lock();
      Status result = app ? run_drag(*app, *record) : Status{};
      detach_native_drag(*record, std::move(result), false);
      return true;
    }
    case shell::DragMessageKind::Moving: {
      if (!record->reply || message.rect == nullptr) return false;
      auto app = record->app.lock();
      if (!app) return false;
      if (native_drag_still_current(*record)) return snap_proposed(*app, *message.rect);
      // Overtaken: the window stays where it is and the move loop ends.
      *message.rect = current_rect(*record->window, *message.rect);
      app->native_drag().post_cancel_mode(record->window->label());
      return true;
    }
    case shell::DragMessageKind::Destroyed:
      // Forced because the window is going away: the record counts as detached even if the removal
      // fails.
      detach_native_drag(*record, err("overlay closed during drag"), true);
      return false;
  }
  return false;
}

void install_native_drag(shell::App& app, std::shared_ptr<shell::Window> window, std::shared_ptr<OverlayMotionRuntime> motion,
                         std::uint64_t generation, OneShotSender<Status> reply) {
  if (auto handle = window->native_handle(); !handle) return end_without_drag(*motion, generation, reply, err(handle.error()));
  auto& host = app.native_drag();
  const auto drag_message = host.register_message(std::string(kOverlayDragMessageName));
  if (drag_message == 0) return end_without_drag(*motion, generation, reply, err("could not register overlay drag message"));

  auto record = std::make_shared<NativeDragRecord>();
  record->app = app.weak_from_this();
  record->window = window;
  record->motion = std::move(motion);
  record->generation = generation;
  record->reply = std::move(reply);
  record->drag_message = drag_message;
  const std::string label = window->label();
  // The lambda shares ownership of the record, which keeps it alive after this function returns.
  if (!host.install_callback(label, generation, [record](const shell::DragMessage& m) { return native_drag_subclass_proc(record, m); })) {
    // Nothing was installed: there is nothing to remove.
    record->detached = true;
    return detach_native_drag(*record, err("could not install overlay drag callback"), false);
  }
  // The callback is already installed here, so a failed post has to remove it as well as reply.
  if (auto posted = host.post_message(label, drag_message, generation); !posted) detach_native_drag(*record, posted, false);
}

}  // namespace briva::overlay
