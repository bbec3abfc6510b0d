/*
 * Carries out one queued motion command at a time against the worker's state and returns its
 * answer. The entry point synchronises the generation and turns away stale work, then sends
 * height, hide, restore and reset commands to handlers that take their own monitor snapshot; the
 * remaining kinds share one snapshot and run only while motion is allowed. New geometry goes out
 * at once through dispatch_overlay_geometry or as an animation through animate_overlay_to. Hiding
 * stores the rectangle and monitor that a restore reads back, and heights requested in between
 * collect in pending_rect.
 */
#include "overlay/overlay_motion_commands.hpp"

#include <algorithm>

#include "overlay/center_guide.hpp"
#include "overlay/overlay_animation.hpp"
#include "overlay/overlay_apply.hpp"
#include "records/shortcut_runtime.hpp"

namespace briva::overlay {

namespace {

shell::Json overlay_motion_commands_done() { return shell::Json(nullptr); }

OverlayMotionAnswer answer_of(const Status& status) {
  if (!status) return err(status.error());
  return overlay_motion_commands_done();
}

bool overlay_active(const shell::App& app) {
  auto shortcuts = app.try_state<records::ShortcutRuntime>();
  return shortcuts && shortcuts->overlay_active.load();
}

const MonitorInfo* monitor_named(const MonitorSnapshot& snapshot, const std::string& name) {
  for (const auto& monitor : snapshot.monitors)
    if (monitor.name == name) return &monitor;
  return nullptr;
}

// The snapshot must hold at least one monitor, since front() on an empty list is undefined
// behaviour.
const MonitorInfo& first_primary_or_first(const MonitorSnapshot& snapshot) {
  for (const auto& monitor : snapshot.monitors)
    if (monitor.is_primary) return monitor;
  return snapshot.monitors.front();
}

OverlayMotionAnswer window_action(OverlayMotionState& state, const MonitorSnapshot& snapshot, const OverlayMotionCommand& command) {
  const auto& monitor = snapshot.monitors[snapshot.current];
  const Rect& current = snapshot.window_rect;
  if (command.action == "reset") {
    // The size is logical, so it is multiplied by the dpr first: at 1.5 the overlay is asked to be
    // 840 by 600 pixels.
    const Rect target = centered_overlay_rect(monitor.work_area, monitor.dpr, 560 * monitor.dpr, 400 * monitor.dpr);
    return answer_of(animate_overlay_to(state, snapshot.window, current, target, monitor, false));
  }
  if (command.action.starts_with("monitor-")) {
    const std::size_t count = snapshot.monitors.size();
    // Any monitor- action other than monitor-next goes backwards. Adding count before subtracting
    // keeps the unsigned index from wrapping below zero: from 0 of 3 monitors, (0 + 3 - 1) % 3
    // gives 2. With one monitor, both directions land on it again.
    const std::size_t index = command.action == "monitor-next" ? (snapshot.current + 1) % count : (snapshot.current + count - 1) % count;
    const auto& next = snapshot.monitors[index];
    // Keeps the logical size across monitors: 800 pixels wide at dpr 1 becomes 1600 at dpr 2.
    const double scale = next.dpr / monitor.dpr;
    const Rect target = centered_overlay_rect(next.work_area, next.dpr, current.width * scale, current.height * scale);
    // The jump to another monitor is applied at once, so an animation still heading for an earlier
    // target is dropped first.
    state.animation.reset();
    auto applied = dispatch_overlay_geometry(state, snapshot.window, target, next, false);
    if (!applied) return err(applied.error());
    return overlay_motion_commands_done();
  }
  auto direction = parse_overlay_direction(command.action);
  if (!direction) return err("unknown overlay direction");
  Rect target = keyboard_step_rect(*direction, current, std::nullopt, monitor.work_area, monitor.dpr, command.accelerated);
  // Only a move snaps to the monitor's centre; shifting x during a resize would also move the edge
  // that should stay put.
  if (direction->mode == MotionMode::Move) target.x = snap_to_monitor_centre(monitor, target.x, target.width);
  return answer_of(animate_overlay_to(state, snapshot.window, current, target, monitor, false));
}

// Dispatches the window's present rectangle before opening the gesture, so the answer carries the
// rectangle the dispatch reports. A failed or cancelled dispatch returns before gesture_active is
// set.
OverlayMotionAnswer begin_pointer_gesture(OverlayMotionState& state, const MonitorSnapshot& snapshot) {
  const auto& monitor = snapshot.monitors[snapshot.current];
  auto applied = dispatch_overlay_geometry(state, snapshot.window, snapshot.window_rect, monitor, false);
  if (!applied) return err(applied.error());
  if (applied->cancelled) return err("overlay pointer gesture cancelled");
  state.gesture_active = true;
  // The generation is part of the answer because later geometry must be sent under it;
  // pointer_geometry ignores any other.
  return overlay_geometry_json(OverlayGeometry{monitor.work_area, applied->rect, monitor.dpr, state.seen_generation});
}

OverlayMotionAnswer pointer_geometry(OverlayMotionState& state, const MonitorSnapshot& snapshot, const QueuedMotionCommand& queued) {
  // The generation is loaded again although the entry point compared it, because taking the
  // snapshot waited for the main thread and a cancel may have come in meanwhile.
  if (!state.gesture_active || !overlay_active(state.app) || queued.generation != state.shared->generation.load() || state.hidden)
    return overlay_motion_commands_done();
  auto applied = dispatch_overlay_geometry(state, snapshot.window, queued.command.rect, snapshot.monitors[snapshot.current], false);
  if (!applied) return err(applied.error());
  return overlay_motion_commands_done();
}

OverlayMotionAnswer record_position(OverlayMotionState& state, const MonitorSnapshot& snapshot) {
  maybe_flash_center_guide(state, snapshot.window_rect.x, snapshot.window_rect.width, snapshot.monitors[snapshot.current]);
  // Gives set_height and restore a rectangle to start from when the overlay is parked without
  // prepare_hide having stored one.
  state.remembered_rect = snapshot.window_rect;
  return overlay_motion_commands_done();
}

// Animates a visible overlay to the new height, or, while it is hidden or parked, only stores the
// result in pending_rect for restore. A gesture, a key hold or an animation not started by a
// height request takes precedence: the request is then answered as done and dropped.
OverlayMotionAnswer set_height(OverlayMotionState& state, const OverlayMotionCommand& command) {
  const bool deferred = state.hidden || overlay_marked_parked(state.app);
  if (!deferred && (state.gesture_active || state.key_hold || (state.animation && !state.animation->height))) return overlay_motion_commands_done();
  auto snapshot = take_monitor_snapshot(state);
  if (!snapshot) return err(snapshot.error());
  MonitorInfo reference = snapshot->monitors[snapshot->current];
  if (deferred && state.remembered_monitor) reference = *state.remembered_monitor;
  Rect base = snapshot->window_rect;
  // An earlier pending rectangle comes first, so that several heights requested while hidden build
  // on one another.
  if (deferred) base = state.pending_rect.value_or(state.remembered_rect.value_or(snapshot->window_rect));

  double logical = command.height;
  // A growing request is measured against where a height animation is heading, not where it has
  // got to. At dpr 2, with the animation bound for 1000 pixels and now at 900, a request for 450
  // is raised to 500 and the target stays 1000; comparing with the window alone would give 900.
  if (command.grow_only && state.animation && state.animation->height)
    logical = std::max(logical, state.animation->to.height / reference.dpr);
  double height = logical * reference.dpr;
  if (command.grow_only) height = std::max(height, base.height);
  const Rect target = round_and_clamp(reference.work_area, reference.dpr, Rect{base.x, base.y, base.width, height});
  if (deferred) {
    state.pending_rect = target;
    return overlay_motion_commands_done();
  }
  return answer_of(animate_overlay_to(state, snapshot->window, snapshot->window_rect, target, reference, true));
}

OverlayMotionAnswer prepare_hide(OverlayMotionState& state) {
  auto snapshot = take_monitor_snapshot(state);
  // A failed snapshot returns before anything changes, so the overlay does not count as hidden.
  if (!snapshot) return err(snapshot.error());
  // A repeated hide, or one on a parked overlay, keeps the place already stored instead of
  // overwriting it with the window's present rectangle.
  if (state.hidden || overlay_marked_parked(state.app)) {
    state.hidden = true;
    return overlay_motion_commands_done();
  }
  state.gesture_active = false;
  state.key_poll.reset();
  state.hidden = true;
  state.remembered_rect = snapshot->window_rect;
  // restore prefers pending_rect to remembered_rect, so a leftover one would bring back an older
  // place.
  state.pending_rect.reset();
  state.remembered_monitor = snapshot->monitors[snapshot->current];
  return overlay_motion_commands_done();
}

OverlayMotionAnswer restore(OverlayMotionState& state, const QueuedMotionCommand& queued, std::optional<QueuedMotionCommand> taken_height) {
  auto snapshot = take_monitor_snapshot(state);
  if (!snapshot) return err(snapshot.error());  // the taken height request goes unanswered
  const bool restoring = state.hidden || overlay_marked_parked(state.app);
  Rect target = snapshot->window_rect;
  if (restoring) {
    // The pending rectangle wins because set_height derived it from the remembered one. With
    // neither stored, the command's position is used with the window's present size.
    if (state.pending_rect) target = *state.pending_rect;
    else if (state.remembered_rect) target = *state.remembered_rect;
    else target = {static_cast<double>(queued.command.x), static_cast<double>(queued.command.y), target.width, target.height};
  }
  if (taken_height) {
    // A height request counts if it was queued under the restore's generation or the one just
    // before: a restore at 8 accepts 7 and 8 but not 6. It is answered as done either way.
    if (taken_height->generation == queued.generation || taken_height->generation + 1 == queued.generation) {
      // While target is still in the remembered monitor's pixels, the height must be too; the
      // ratio further down converts both. A height of 500 at dpr 1 restored to a monitor at dpr 2
      // ends up as 1000.
      const MonitorInfo& reference = restoring && state.remembered_monitor
                                         ? *state.remembered_monitor
                                         : snapshot->monitors[pick_monitor_for_rect(snapshot->monitors, target)];
      double height = taken_height->command.height * reference.dpr;
      if (taken_height->command.grow_only) height = std::max(height, target.height);
      target.height = height;
      target = round_and_clamp(reference.work_area, reference.dpr, target);
    }
    taken_height->reply.send(overlay_motion_commands_done());
  }
  // Stored before the dispatch, so that a failed or cancelled restore keeps the merged height,
  // whose request has already been answered. It is also stored before the rescaling, so the next
  // attempt does not apply the ratio twice.
  state.pending_rect = target;

  const MonitorInfo* monitor = nullptr;
  if (restoring && state.remembered_monitor) {
    const auto& remembered = *state.remembered_monitor;
    // Looked up by name in the new snapshot, because the monitor may have gone or changed its dpr
    // since the hide. If it is gone, the old position means nothing, and the overlay is centred on
    // the primary or first monitor.
    monitor = monitor_named(*snapshot, remembered.name);
    const bool same_monitor = monitor != nullptr;
    if (!monitor) monitor = &first_primary_or_first(*snapshot);
    const double ratio = monitor->dpr / remembered.dpr;
    target.width *= ratio;
    target.height *= ratio;
    if (!same_monitor) target = centered_overlay_rect(monitor->work_area, monitor->dpr, target.width, target.height);
  } else {
    monitor = &snapshot->monitors[pick_monitor_for_rect(snapshot->monitors, target)];
  }

  auto applied = dispatch_overlay_geometry(state, snapshot->window, target, *monitor, true);
  if (!applied) return err(applied.error());
  if (applied->cancelled) return err("overlay restore cancelled");
  state.pending_rect.reset();
  // Cleared only after success, so a restore that fails while hidden can be tried again from the
  // same state.
  state.hidden = false;
  return overlay_motion_commands_done();
}

OverlayMotionAnswer new_meeting_reset(OverlayMotionState& state) {
  // Stopped before the snapshot, so motion ends even when the monitors can't be read.
  state.animation.reset();
  state.key_hold.reset();
  auto snapshot = take_monitor_snapshot(state);
  if (!snapshot) return err(snapshot.error());
  const MonitorInfo* monitor = nullptr;
  for (const auto& candidate : snapshot->monitors)
    if (candidate.is_primary) {
      monitor = &candidate;
      break;
    }
  // Without a primary monitor, the remembered one is used if still present, then the one the
  // overlay is on.
  if (!monitor && state.remembered_monitor) monitor = monitor_named(*snapshot, state.remembered_monitor->name);
  if (!monitor) monitor = &snapshot->monitors[snapshot->current];
  // Forgotten before the dispatch, unlike in restore: even if the dispatch fails, no earlier
  // rectangle is left to come back.
  state.remembered_rect.reset();
  state.pending_rect.reset();
  state.key_poll.reset();
  state.gesture_active = false;
  state.hidden = false;
  state.last_press_modifiers = 0;
  auto applied = dispatch_overlay_geometry(state, snapshot->window, new_meeting_rect(*monitor), *monitor, true);
  if (!applied) return err(applied.error());
  if (applied->cancelled) return err("overlay new meeting reset cancelled");
  return overlay_motion_commands_done();
}

}  // namespace

OverlayMotionAnswer handle_overlay_motion_command(OverlayMotionState& state, const QueuedMotionCommand& queued,
                                                  std::optional<QueuedMotionCommand> taken_height) {
  synchronise_generation(state);
  const auto kind = queued.command.kind;
  const auto& command = queued.command;
  // A stale restore will not run, so the height request taken with it is answered here. Visibility
  // operations report an error because their caller would otherwise believe they had taken effect;
  // superseded motion simply counts as done.
  if (queued.generation != state.seen_generation) {
    if (taken_height) taken_height->reply.send(overlay_motion_commands_done());
    if (kind == OverlayMotionKind::Restore || kind == OverlayMotionKind::NewMeetingReset) return err("overlay visibility operation cancelled");
    if (kind != OverlayMotionKind::PrepareHide) return overlay_motion_commands_done();
  }
  // These kinds come before the motion check because they have work to do while the overlay is
  // hidden or parked.
  switch (kind) {
    case OverlayMotionKind::SetHeight:
      return set_height(state, command);
    case OverlayMotionKind::PrepareHide:
      return prepare_hide(state);
    case OverlayMotionKind::Restore:
      return restore(state, queued, std::move(taken_height));
    case OverlayMotionKind::NewMeetingReset:
      return new_meeting_reset(state);
    default:
      break;
  }
  // Checked before the snapshot, so motion that is not allowed costs no wait for the main thread.
  if (state.hidden || !overlay_motion_allowed(state.app)) return overlay_motion_commands_done();
  auto snapshot = take_monitor_snapshot(state);
  if (!snapshot) return err(snapshot.error());
  switch (kind) {
    case OverlayMotionKind::KeyboardMotion:
      return answer_of(keyboard_press(state, *snapshot, command));
    case OverlayMotionKind::WindowAction:
      return window_action(state, *snapshot, command);
    case OverlayMotionKind::BeginPointerGesture:
      return begin_pointer_gesture(state, *snapshot);
    case OverlayMotionKind::PointerGeometry:
      return pointer_geometry(state, *snapshot, queued);
    default:
      return record_position(state, *snapshot);
  }
}

}  // namespace briva::overlay
