#include "overlay/overlay_animation.hpp"

#include <algorithm>

#include "overlay/center_guide.hpp"
#include "overlay/overlay_apply.hpp"

namespace briva::overlay {

namespace {

constexpr double kMaxFrameSeconds = 0.032;

Status as_status(const Result<AppliedGeometry>& applied) {
  if (!applied) return err(applied.error());
  return {};
}

bool moves(const MotionDirection& direction) { return direction.move_dx != 0 || direction.move_dy != 0; }

// The held keys, polled once per frame.
Status step_hold(OverlayMotionState& state, MotionInstant now) {
  auto& hold = *state.key_hold;
  const auto poll = poll_motion_keys(state.app.services().key_state.get(), hold.bindings);
  state.key_poll = poll;
  if (poll.direction != hold.direction) {
    hold.continuing = false;  // start again from the window's real rectangle
    hold.direction = poll.direction;
  }
  if (!poll.active) {
    if (hold.stepping) state.animation.reset();
    state.key_hold.reset();
    return {};
  }
  const double t = seconds_between(hold.start, now);
  if (t < kHoldDelaySeconds) return {};  // the press itself already moved one step

  state.animation.reset();
  const double previous = hold.stepping ? std::max(seconds_between(hold.start, hold.last_step), kHoldDelaySeconds) : kHoldDelaySeconds;
  hold.stepping = true;
  hold.last_step = now;

  auto snapshot = take_monitor_snapshot(state);
  if (!snapshot) return err(snapshot.error());
  const auto& monitor = snapshot->monitors[snapshot->current];
  const bool continuing = hold.continuing && hold.applied == snapshot->window_rect && hold.unsnapped;
  const Rect base = continuing ? *hold.unsnapped : snapshot->window_rect;
  const Rect moved = keyboard_motion_delta(poll.direction, base, monitor.dpr, true, hold_motion_time(t, previous));
  const Rect clamped = clamp_overlay_rect(monitor.work_area, monitor.dpr, moved);
  Rect target = clamped;
  if (moves(poll.direction)) target.x = snap_to_monitor_centre(monitor, clamped.x, clamped.width);

  auto applied = dispatch_overlay_geometry(state, snapshot->window, target, monitor, false);
  if (!applied) return err(applied.error());
  if (!applied->cancelled && state.key_hold) {
    state.key_hold->unsnapped = clamped;
    state.key_hold->applied = applied->rect;
    state.key_hold->continuing = true;
  }
  return {};
}

Status step_animation(OverlayMotionState& state, MotionInstant now) {
  auto& animation = *state.animation;
  animation.elapsed += std::min(seconds_between(animation.frame, now), kMaxFrameSeconds);
  animation.frame = now;
  const bool reduced = state.shared->reduced_motion.load();
  const double u = reduced ? 1.0 : std::clamp(animation.elapsed / animation.duration, 0.0, 1.0);
  const double e = u * u * (3 - 2 * u);
  const Rect& from = animation.from;
  const Rect& to = animation.to;
  const Rect rect{from.x + (to.x - from.x) * e, from.y + (to.y - from.y) * e, from.width + (to.width - from.width) * e,
                  from.height + (to.height - from.height) * e};
  const bool finished = animation.elapsed >= animation.duration || reduced;

  if (state.remembered_monitor) {
    auto snapshot = take_monitor_snapshot(state);
    if (!snapshot) return err(snapshot.error());
    const MonitorInfo* same = nullptr;
    for (const auto& monitor : snapshot->monitors)
      if (monitor.name == state.remembered_monitor->name) {
        same = &monitor;
        break;
      }
    if (!same || same->work_area != state.remembered_monitor->work_area || same->dpr != state.remembered_monitor->dpr) {
      // The monitor went away or changed under the animation: stay where
      // the overlay is, kept inside the monitor it is on now.
      state.animation.reset();
      const auto& here = same ? *same : snapshot->monitors[snapshot->current];
      return as_status(dispatch_overlay_geometry(state, snapshot->window, snapshot->window_rect, here, false));
    }
    if (auto applied = dispatch_overlay_geometry(state, snapshot->window, rect, *same, false); !applied) return err(applied.error());
  }
  if (finished) state.animation.reset();
  return {};
}

}  // namespace

Status animate_overlay_to(OverlayMotionState& state, const std::shared_ptr<shell::Window>& window, const Rect& from, const Rect& target,
                          const MonitorInfo& monitor, bool height) {
  const Rect to = round_and_clamp(monitor.work_area, monitor.dpr, target);
  if (height && state.animation && state.animation->height && state.animation->to == to) return {};
  if (state.shared->reduced_motion.load() || from == to) {
    state.animation.reset();
    auto applied = dispatch_overlay_geometry(state, window, to, monitor, false);
    state.remembered_monitor = monitor;
    return as_status(applied);
  }
  Rect start = from;
  if (state.min_size != overlay_minimum_size(monitor.work_area, monitor.dpr)) {
    // The minimum size of this monitor goes to the window before it moves.
    auto applied = dispatch_overlay_geometry(state, window, from, monitor, false);
    if (!applied) return err(applied.error());
    if (!applied->cancelled) start = applied->rect;
  }
  state.animation = OverlayAnimation{state.clock.now(), start, to, 0, kAnimationSeconds, height};
  state.remembered_monitor = monitor;
  return {};
}

Status step_overlay_animation(OverlayMotionState& state) {
  synchronise_generation(state);
  if (state.hidden || !overlay_motion_allowed(state.app)) {
    hide_center_guide(state);
    state.animation.reset();
    state.key_hold.reset();
    state.key_poll.reset();
    return {};
  }
  const auto now = state.clock.now();
  if (state.key_hold)
    if (auto held = step_hold(state, now); !held) return held;
  if (state.animation) return step_animation(state, now);
  return {};
}

bool accept_keyboard_press(OverlayMotionState& state, const KeyPoll& poll, const OverlayMotionBinding* binding) {
  if (state.hidden) return false;
  state.gesture_active = false;
  bool accepted = true;
  if (state.key_poll && binding) {
    // Arrows held since the last poll belong to a hold already under way.
    const std::uint8_t held = poll.arrows & state.key_poll->arrows;
    if (held & ~binding->arrows) accepted = false;
    else if (held) accepted = binding->modifiers == state.last_press_modifiers;
  }
  if (binding) state.last_press_modifiers = binding->modifiers;
  state.key_poll = poll;
  return accepted;
}

Status keyboard_press(OverlayMotionState& state, const MonitorSnapshot& snapshot, const OverlayMotionCommand& command) {
  const auto& monitor = snapshot.monitors[snapshot.current];
  const auto poll = poll_motion_keys(state.app.services().key_state.get(), command.bindings);
  const auto& pressed = command.binding;
  const OverlayMotionBinding* binding = nullptr;
  for (const auto& candidate : command.bindings)
    if (candidate.mode == pressed.mode && candidate.dx == pressed.dx && candidate.dy == pressed.dy && candidate.fast == pressed.fast) {
      binding = &candidate;
      break;
    }
  if (!accept_keyboard_press(state, poll, binding)) return step_overlay_animation(state);

  const OverlayDirection direction{pressed.mode, pressed.dx, pressed.dy};
  std::optional<Rect> base;
  if (state.animation && !state.animation->height) base = state.animation->to;
  Rect target = keyboard_step_rect(direction, snapshot.window_rect, base, monitor.work_area, monitor.dpr, pressed.fast);
  if (direction.mode == MotionMode::Move) target.x = snap_to_monitor_centre(monitor, target.x, target.width);
  state.key_hold.reset();
  if (auto animated = animate_overlay_to(state, snapshot.window, snapshot.window_rect, target, monitor, false); !animated) return animated;
  if (poll.active) {
    const auto now = state.clock.now();
    state.key_hold = KeyboardHold{command.bindings, now, now, false, false, poll.direction, std::nullopt, std::nullopt};
  }
  return {};
}

}  // namespace briva::overlay
