#pragma once
// Keyboard motion of the overlay: the move and resize bindings a hotkey
// press carries, the poll of the held keys against them, and the distances
// a press or a held key moves the window. Pure, except the poll's read of
// the platform's key state.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "overlay/overlay_geometry.hpp"
#include "platform/key_state.hpp"

namespace briva::overlay {

enum class MotionMode : std::uint8_t { Move = 0, Resize = 1 };

// Modifier bits of a binding and of a poll.
inline constexpr std::uint8_t kMotionCtrl = 1, kMotionAlt = 2, kMotionShift = 4, kMotionWin = 8;
// Arrow bits.
inline constexpr std::uint8_t kArrowLeft = 1, kArrowRight = 2, kArrowUp = 4, kArrowDown = 8;

// One press: a mode and a direction (dx, dy each -1, 0 or +1; y grows downwards).
struct OverlayDirection {
  MotionMode mode = MotionMode::Move;
  std::int8_t dx = 0;
  std::int8_t dy = 0;
  bool operator==(const OverlayDirection&) const = default;
};

struct OverlayMotionBinding {
  MotionMode mode = MotionMode::Move;
  std::int8_t dx = 0;
  std::int8_t dy = 0;
  bool fast = false;            // steps and speeds tripled
  std::uint8_t modifiers = 0;   // must equal the held modifiers exactly
  std::uint8_t arrows = 0;      // the arrow keys that drive it
  bool operator==(const OverlayMotionBinding&) const = default;
};

struct MotionDirection {
  double move_dx = 0;
  double move_dy = 0;
  double resize_dx = 0;
  double resize_dy = 0;
  bool operator==(const MotionDirection&) const = default;
};

struct KeyPoll {
  MotionDirection direction;
  std::uint8_t modifiers = 0;
  std::uint8_t arrows = 0;  // the held arrows of the matching bindings
  bool active = false;      // at least one binding matched
  bool operator==(const KeyPoll&) const = default;
};

// "move-up" … "resize-right", exactly; nothing for any other text.
std::optional<OverlayDirection> parse_overlay_direction(std::string_view action);

// The bindings matched against what is held.
KeyPoll match_motion_keys(const platform::HeldKeys& held, const std::vector<OverlayMotionBinding>& bindings);
// Reads the key state (none: nothing held) and matches it.
KeyPoll poll_motion_keys(platform::KeyState* keys, const std::vector<OverlayMotionBinding>& bindings);

// Moves and resizes by the direction: per press (amount 1) 24 px move and
// 16 px resize, continuously 640 and 400 px per second for `amount` seconds
// (at most 0.032); times the scale factor. Each pair keeps its direction and
// the length of its larger component, so a diagonal is no faster. Unrounded.
Rect keyboard_motion_delta(const MotionDirection& direction, Rect rect, double dpr, bool continuous, double amount);
// One press of a binding (fast: three times as far).
Rect direction_step_rect(const OverlayDirection& direction, Rect rect, double dpr, bool fast);
// One press from `base` (else `current`), rounded and clamped into the area.
Rect keyboard_step_rect(const OverlayDirection& direction, const Rect& current, const std::optional<Rect>& base, const Rect& area,
                        double dpr, bool fast);

// Seconds held keys have moved by `u` seconds after the start delay: the
// speed ramps linearly to full over the first 0.12 s.
double motion_ramp(double u);
// The motion time of a hold frame at `t` seconds into the hold, the previous
// step having been at `previous` seconds: nothing in the first 0.18 s, and
// never more than 0.032 s of motion in one frame.
double hold_motion_time(double t, double previous);

inline constexpr double kHoldDelaySeconds = 0.18;

}  // namespace briva::overlay
