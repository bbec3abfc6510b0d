/*
 * Translates move and resize hotkeys into the bindings of the overlay-motion worker and starts a
 * motion with them. `collect_motion_bindings` picks the entries from the plan, and
 * `start_keyboard_motion` converts each through `to_motion_binding` and sends them along with the
 * pressed action. The pressed action gives the direction and speed, while the list tells the
 * worker which keys belong to which motion.
 */
#include "shortcuts/keyboard_motion.hpp"

#include <string>

#include "overlay/overlay_motion.hpp"
#include "overlay/overlay_motion_request.hpp"
#include "records/shortcut_runtime.hpp"

namespace briva::shortcuts {

namespace {

// The hotkey and motion sides have their own modifier constants, so the bits are mapped one by
// one; a bit without a counterpart here is dropped.
std::uint8_t motion_modifiers(std::uint8_t hotkey_modifiers) {
  std::uint8_t bits = 0;
  if (hotkey_modifiers & platform::kControl) bits |= overlay::kMotionCtrl;
  if (hotkey_modifiers & platform::kAlt) bits |= overlay::kMotionAlt;
  if (hotkey_modifiers & platform::kShift) bits |= overlay::kMotionShift;
  if (hotkey_modifiers & platform::kSuper) bits |= overlay::kMotionWin;
  return bits;
}

std::optional<std::uint8_t> arrow_bit(std::string_view key) {
  if (key == "ArrowLeft") return overlay::kArrowLeft;
  if (key == "ArrowRight") return overlay::kArrowRight;
  if (key == "ArrowUp") return overlay::kArrowUp;
  if (key == "ArrowDown") return overlay::kArrowDown;
  return std::nullopt;
}

}  // namespace

std::vector<records::ShortcutPlanEntry> collect_motion_bindings(const records::ShortcutPlan& plan) {
  std::vector<records::ShortcutPlanEntry> out;
  // An entry marked `toggle_overlay` is left out whatever its action is called.
  for (const auto& entry : plan)
    if (!entry.toggle_overlay && (entry.action.starts_with("move-") || entry.action.starts_with("resize-"))) out.push_back(entry);
  return out;
}

Result<overlay::OverlayMotionBinding> to_motion_binding(const records::ShortcutPlanEntry& entry) {
  // The arrow comes from the key and the direction from the action name, so the two are checked
  // separately and need not agree.
  auto arrow = arrow_bit(entry.hotkey.key);
  if (!arrow) return err("overlay motion bindings must use arrow keys");
  auto direction = overlay::parse_overlay_direction(entry.action);
  if (!direction) return err("unknown overlay motion binding");
  return overlay::OverlayMotionBinding{direction->mode, direction->dx, direction->dy, entry.accelerated,
                                       motion_modifiers(entry.hotkey.modifiers), *arrow};
}

Status start_keyboard_motion(shell::App& app, std::string_view action, bool accelerated,
                             const std::vector<records::ShortcutPlanEntry>& motion_entries) {
  auto direction = overlay::parse_overlay_direction(action);
  if (!direction) return err("unknown overlay motion direction");
  auto runtime = app.try_state<records::ShortcutRuntime>();
  // Inactive shortcuts count as success, as does a missing runtime. An unknown action has already
  // failed above, even with the overlay inactive.
  if (!runtime || !runtime->overlay_active.load()) return {};
  // 32 entries pass and 33 fail, before any is converted.
  if (motion_entries.size() > kMaxMotionBindings) return err("too many overlay motion bindings");
  std::vector<overlay::OverlayMotionBinding> bindings;
  bindings.reserve(motion_entries.size());
  for (const auto& entry : motion_entries) {
    auto binding = to_motion_binding(entry);
    // One entry that cannot be converted fails the whole request, and no motion is posted.
    if (!binding) return Error{binding.error()};
    bindings.push_back(*binding);
  }
  // Only mode, direction and speed are set here; the modifiers and the arrow keep their initial
  // values, since the key combinations travel in `bindings`.
  overlay::OverlayMotionBinding pressed;
  pressed.mode = direction->mode;
  pressed.dx = direction->dx;
  pressed.dy = direction->dy;
  pressed.fast = accelerated;
  auto answer = overlay::apply_overlay_placement(app, overlay::OverlayMotionCommand::keyboard_motion(pressed, std::move(bindings)));
  if (!answer) return Error{answer.error()};
  return {};
}

}  // namespace briva::shortcuts
