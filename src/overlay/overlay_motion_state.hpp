#pragma once
// What only the overlay-motion worker knows: the running animation, the
// keyboard hold, the pointer gesture, the rectangle remembered while the
// overlay is hidden, the centre guide's hide instant. Never shared.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "overlay/motion_clock.hpp"
#include "overlay/motion_keys.hpp"
#include "overlay/overlay_geometry.hpp"
#include "overlay/overlay_motion.hpp"
#include "platform/shell/app.hpp"

namespace briva::overlay {

inline constexpr double kAnimationSeconds = 0.18;

struct OverlayAnimation {
  MotionInstant frame;  // the instant of the last frame
  Rect from;
  Rect to;
  double elapsed = 0;
  double duration = kAnimationSeconds;
  bool height = false;  // started by a height request
};

struct KeyboardHold {
  std::vector<OverlayMotionBinding> bindings;
  MotionInstant start;
  MotionInstant last_step;
  bool stepping = false;    // the hold has lasted the start delay
  bool continuing = false;  // a step was applied and the direction has not changed since
  MotionDirection direction;
  std::optional<Rect> unsnapped;  // where the hold has got to, before the centre snap
  std::optional<Rect> applied;    // what the hold last applied
};

struct OverlayMotionState {
  shell::App& app;
  std::shared_ptr<OverlayMotionRuntime> shared;
  MotionClock& clock;

  std::uint64_t seen_generation = 0;
  std::optional<Rect> remembered_rect;
  std::optional<Rect> pending_rect;  // a height change made while hidden
  std::optional<KeyPoll> key_poll;
  std::uint8_t last_press_modifiers = 0;
  bool gesture_active = false;
  bool hidden = false;
  std::optional<std::pair<double, double>> min_size;  // the native minimum last given
  std::optional<KeyboardHold> key_hold;
  std::optional<MonitorInfo> remembered_monitor;
  std::optional<OverlayAnimation> animation;
  std::optional<MotionInstant> guide_hide_at;
  bool guide_shown = false;  // shown by a flash and not hidden since
};

// Stops what an older generation started when the generation has moved on:
// the gesture, the key poll, the animation, the hold and the guide.
void synchronise_generation(OverlayMotionState& state);

// The overlay may move: `overlay_active` is set and the overlay is not parked.
bool overlay_motion_allowed(const shell::App& app);

// Main thread, waited for: the monitors and the overlay's rectangle.
Result<MonitorSnapshot> take_monitor_snapshot(OverlayMotionState& state);

}  // namespace briva::overlay
