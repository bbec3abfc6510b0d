#include "overlay/motion_keys.hpp"

#include <algorithm>
#include <cmath>

namespace briva::overlay {

namespace {

constexpr double kMaxFrameMotion = 0.032;
constexpr double kRampSeconds = 0.12;

// Keeps the pair's direction at the length of its larger component.
std::pair<double, double> normalised(double x, double y) {
  const double h = std::hypot(x, y);
  if (h == 0) return {0, 0};
  const double length = std::max(std::fabs(x), std::fabs(y));
  return {x / h * length, y / h * length};
}

}  // namespace

std::optional<OverlayDirection> parse_overlay_direction(std::string_view action) {
  struct Named {
    std::string_view name;
    OverlayDirection direction;
  };
  static constexpr Named kDirections[] = {
      {"move-up", {MotionMode::Move, 0, -1}},       {"move-down", {MotionMode::Move, 0, 1}},
      {"move-left", {MotionMode::Move, -1, 0}},     {"move-right", {MotionMode::Move, 1, 0}},
      {"resize-up", {MotionMode::Resize, 0, -1}},   {"resize-down", {MotionMode::Resize, 0, 1}},
      {"resize-left", {MotionMode::Resize, -1, 0}}, {"resize-right", {MotionMode::Resize, 1, 0}},
  };
  for (const auto& named : kDirections)
    if (named.name == action) return named.direction;
  return std::nullopt;
}

KeyPoll match_motion_keys(const platform::HeldKeys& held, const std::vector<OverlayMotionBinding>& bindings) {
  KeyPoll poll;
  poll.modifiers = static_cast<std::uint8_t>((held.control ? kMotionCtrl : 0) | (held.alt ? kMotionAlt : 0) |
                                             (held.shift ? kMotionShift : 0) | (held.super ? kMotionWin : 0));
  const std::uint8_t down = static_cast<std::uint8_t>((held.left ? kArrowLeft : 0) | (held.right ? kArrowRight : 0) |
                                                      (held.up ? kArrowUp : 0) | (held.down ? kArrowDown : 0));
  for (const auto& binding : bindings) {
    const std::uint8_t pressed = binding.arrows & down;
    if (binding.modifiers != poll.modifiers || pressed == 0) continue;
    const double m = binding.fast ? 3 : 1;
    if (binding.mode == MotionMode::Resize) {
      poll.direction.resize_dx += binding.dx * m;
      poll.direction.resize_dy += binding.dy * m;
    } else {
      poll.direction.move_dx += binding.dx * m;
      poll.direction.move_dy += binding.dy * m;
    }
    poll.arrows |= pressed;
    poll.active = true;
  }
  return poll;
}

KeyPoll poll_motion_keys(platform::KeyState* keys, const std::vector<OverlayMotionBinding>& bindings) {
  return match_motion_keys(keys ? keys->held() : platform::HeldKeys{}, bindings);
}

Rect keyboard_motion_delta(const MotionDirection& direction, Rect rect, double dpr, bool continuous, double amount) {
  const auto [move_x, move_y] = normalised(direction.move_dx, direction.move_dy);
  const auto [resize_x, resize_y] = normalised(direction.resize_dx, direction.resize_dy);
  const double move_speed = continuous ? 640 : 24;
  const double resize_speed = continuous ? 400 : 16;
  const double time = continuous ? std::clamp(amount, 0.0, kMaxFrameMotion) : 1.0;
  rect.x += move_x * move_speed * dpr * time;
  rect.y += move_y * move_speed * dpr * time;
  rect.width += resize_x * resize_speed * dpr * time;
  rect.height += resize_y * resize_speed * dpr * time;
  return rect;
}

Rect direction_step_rect(const OverlayDirection& direction, Rect rect, double dpr, bool fast) {
  const double m = fast ? 3 : 1;
  MotionDirection vector;
  if (direction.mode == MotionMode::Resize) vector = {0, 0, direction.dx * m, direction.dy * m};
  else vector = {direction.dx * m, direction.dy * m, 0, 0};
  return keyboard_motion_delta(vector, rect, dpr, false, 1);
}

Rect keyboard_step_rect(const OverlayDirection& direction, const Rect& current, const std::optional<Rect>& base, const Rect& area,
                        double dpr, bool fast) {
  return round_and_clamp(area, dpr, direction_step_rect(direction, base.value_or(current), dpr, fast));
}

double motion_ramp(double u) {
  if (u < kRampSeconds) return u * u / (2 * kRampSeconds);
  return u - kRampSeconds / 2;
}

double hold_motion_time(double t, double previous) {
  const double now = motion_ramp(std::max(t - kHoldDelaySeconds, 0.0));
  const double before = motion_ramp(std::max(std::max(previous, t - kMaxFrameMotion) - kHoldDelaySeconds, 0.0));
  return std::max(now - before, 0.0);
}

}  // namespace briva::overlay
