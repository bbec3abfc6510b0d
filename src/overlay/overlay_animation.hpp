#pragma once
// The overlay's sense of motion on the worker thread: eased 0.18 s
// animations between two rectangles, single keyboard steps, and continuous
// motion while a move or resize hotkey stays held (nothing for 0.18 s, then
// a speed ramping up over 0.12 s). All distances scale with the monitor.
#include "base/result.hpp"
#include "overlay/motion_keys.hpp"
#include "overlay/overlay_geometry.hpp"
#include "overlay/overlay_motion_state.hpp"

namespace briva::overlay {

// Starts an animation from `from` to `target` (rounded and clamped into the
// monitor's work area), or applies the target at once with reduced motion
// or when there is nowhere to go.
Status animate_overlay_to(OverlayMotionState& state, const std::shared_ptr<shell::Window>& window, const Rect& from, const Rect& target,
                          const MonitorInfo& monitor, bool height);

// One frame: the held keys' motion, then the animation.
Status step_overlay_animation(OverlayMotionState& state);

// Whether a hotkey press starts a step of its own, or only feeds the hold
// that is already following the keys. Remembers the poll and the press.
bool accept_keyboard_press(OverlayMotionState& state, const KeyPoll& poll, const OverlayMotionBinding* binding);

// A `KeyboardMotion` press on the overlay's current monitor.
Status keyboard_press(OverlayMotionState& state, const MonitorSnapshot& snapshot, const OverlayMotionCommand& command);

}  // namespace briva::overlay
