/*
 * Shows a window without giving it focus, and keeps a hidden one out of sight until its capture
 * protection is in place. reveal_window_inactive takes the activation guard and runs the reveal,
 * which parks a hidden window off-screen, shows and protects it there, then brings it back and
 * fits it to the monitor. Each step runs only if the one before it succeeded, and a failure after
 * the window was parked leads to the rollback. The guard is remembered per thread, so nested calls
 * share the outermost one.
 */
#include "overlay/window_visibility.hpp"

#include <algorithm>
#include <limits>
#include <thread>

#include "logging/log.hpp"
#include "overlay/stealth.hpp"
#include "overlay/window_layering.hpp"

namespace briva::overlay {

namespace {

constexpr std::string_view kVisibilityTarget = "briva_assistant_lib::window_visibility";
constexpr std::string_view kInactiveTarget = "briva_assistant_lib::window_visibility::inactive";
constexpr std::int64_t kOffscreenMargin = 64;
// Held as 64-bit values so that saturate compares before it narrows.
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

// The thread whose windows are guarded; unset while no guard is held here.
thread_local std::optional<std::thread::id> guard_marker;

std::int32_t saturate(std::int64_t value) { return static_cast<std::int32_t>(std::clamp(value, kI32Min, kI32Max)); }

std::int32_t saturating_sub(std::int32_t a, std::int64_t b) { return saturate(std::int64_t{a} - b); }

}  // namespace

Status with_activation_guard(shell::App& app, const std::function<Status()>& operation) {
  // A nested call leaves the guard in place on return; only the call that installed it drops it.
  if (guard_marker == std::this_thread::get_id()) return operation();
  if (auto installed = app.focus().install_activation_block(); !installed)
    return err(std::string(kGuardInstallFailure) + installed.error());
  // Set only after a successful install, so a failed one leaves the thread unmarked and the next
  // call tries again.
  guard_marker = std::this_thread::get_id();
  Status result = operation();
  drop_activation_guard(app);
  return result;
}

void drop_activation_guard(shell::App& app) {
  // Cleared even if the removal below fails, so the next guarded call installs a block again
  // instead of relying on this one.
  guard_marker.reset();
  if (auto removed = app.focus().remove_activation_block(); !removed)
    log::warn(kInactiveTarget, "window activation guard cleanup failed", {{"error", removed.error()}});
}

Status reveal_window_inactive(shell::App& app, shell::Window& window) {
  return with_activation_guard(app, [&] { return reveal_window_with_rollback(app, window); });
}

Status reveal_window_with_rollback(shell::App& app, shell::Window& window) {
  auto visible = window.read_visible();
  if (!visible) return err(visible.error());
  // An already visible window is not parked, and a failure on this path returns at once without a
  // rollback.
  if (*visible) {
    if (auto done = window.unminimize(); !done) return done;
    if (auto done = fit_window_to_work_area(window); !done) return done;
    if (auto done = show_and_protect_window(app, window); !done) return done;
    restore_overlay_topmost(app);
    return {};
  }

  if (auto handle = window.native_handle(); !handle) return err(handle.error());
  // Must be read before the window is parked, or the off-screen position would be saved as its
  // place.
  auto saved = window.placement();
  if (!saved) return err(saved.error());
  auto park = offscreen_reveal_position(window);
  if (!park) return err(park.error());
  // Nothing has been shown yet, so a failure here needs no rollback.
  if (auto moved = window.set_position(*park); !moved) return moved;

  // Shown off-screen first, so the protection is in place before it is seen.
  Status revealed = window.unminimize();
  if (revealed) revealed = show_and_protect_window(app, window);
  if (revealed) revealed = set_window_placement_state(window, *saved, true);
  // Comes after the saved placement is restored, which may no longer fit the current monitors.
  if (revealed) revealed = fit_window_to_work_area(window);
  // The caller gets the error that stopped the reveal; a failed rollback is only logged.
  if (!revealed) {
    if (auto rolled_back = set_window_placement_state(window, *saved, false); !rolled_back)
      log::error(kVisibilityTarget, "window reveal rollback failed", {{"error", rolled_back.error()}});
    return revealed;
  }
  restore_overlay_topmost(app);
  return {};
}

// Takes the smallest left and the smallest top separately, even from different monitors. With left
// edges at -1920 and 0, tops at 0 and a 1200x800 window, the result is (-3184, -864). Without
// monitors the origin stands in for the corner.
Result<shell::PhysicalPosition> offscreen_reveal_position(const shell::Window& window) {
  auto size = window.outer_size();
  if (!size) return err(size.error());
  std::int32_t left = 0;
  std::int32_t top = 0;
  const auto monitors = window.available_monitors();
  if (!monitors.empty()) {
    left = std::numeric_limits<std::int32_t>::max();
    top = std::numeric_limits<std::int32_t>::max();
    for (const auto& monitor : monitors) {
      left = std::min(left, monitor.bounds.x);
      top = std::min(top, monitor.bounds.y);
    }
  }
  const std::int64_t width = std::min<std::int64_t>(size->width, kI32Max);
  const std::int64_t height = std::min<std::int64_t>(size->height, kI32Max);
  return shell::PhysicalPosition{saturating_sub(saturating_sub(left, width), kOffscreenMargin),
                                 saturating_sub(saturating_sub(top, height), kOffscreenMargin)};
}

Status show_and_protect_window(shell::App& app, shell::Window& window) {
  auto runtime = app.try_state<ProtectionRuntime>();
  // Declared outside the if so that the lock lasts until the function returns. Showing and
  // protecting then happen under one lock, and no stealth job can slip in between. Without a
  // managed runtime no lock is taken. The caller must not already hold this mutex.
  std::unique_lock<std::mutex> job_lock;
  if (runtime) job_lock = std::unique_lock(runtime->mutex);
  if (auto shown = window.show(); !shown) return shown;
  // A successful show() is not taken as proof; the window's real state is checked before
  // protection is applied.
  if (!window.is_visible() || window.is_minimized()) return err("home surface did not become visible");
  return apply_stealth(app, current_stealth_mode(app));
}

Status set_window_placement_state(shell::Window& window, const shell::WindowPlacement& saved, bool reveal) {
  if (reveal) {
    // Whether to maximise is read from the window as it is now, not from the saved placement.
    const auto command = window.is_maximized() ? shell::ShowCommand::ShowMaximized : shell::ShowCommand::ShowNormal;
    return window.set_placement(saved, command);
  }
  // Hidden before it is moved, so the window is not seen at its old place during a rollback.
  if (auto hidden = window.hide(); !hidden) return hidden;
  return window.set_placement(saved, shell::ShowCommand::Hide);
}

Status fit_window_to_work_area(shell::Window& window) {
  if (window.is_maximized()) return {};
  auto monitor = window.current_monitor();
  if (!monitor) monitor = window.primary_monitor();
  if (!monitor) return err("monitor unavailable");
  const auto& work = monitor->work_area;
  auto size = window.outer_size();
  if (!size) return err(size.error());
  auto position = window.outer_position();
  // An unreadable position is no error: the window then goes to the work area's top-left corner.
  const shell::PhysicalPosition at = position ? *position : shell::PhysicalPosition{work.x, work.y};
  // The size is cut first, so the upper limit of each clamp below cannot fall under its lower
  // limit.
  const std::uint32_t width = std::min(size->width, work.width);
  const std::uint32_t height = std::min(size->height, work.height);
  // A 1200-wide window at x 1000 in a work area from 0 to 1920 has the limit 1920 - 1200 = 720 and
  // moves to 720. The 64-bit sum keeps negative monitor coordinates from wrapping when unsigned
  // widths are added.
  const std::int64_t x = std::clamp<std::int64_t>(at.x, work.x, std::int64_t{work.x} + work.width - width);
  const std::int64_t y = std::clamp<std::int64_t>(at.y, work.y, std::int64_t{work.y} + work.height - height);
  return window.set_bounds({saturate(x), saturate(y)}, {width, height});
}

void restore_overlay_topmost(shell::App& app) {
  if (auto layered = apply_native_layering(app); !layered)
    log::warn("briva_assistant_lib", "restore_overlay_topmost: native layering failed", {{"error", layered.error()}});
}

}  // namespace briva::overlay
