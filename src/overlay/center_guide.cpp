/*
 * Flashes a thin vertical guide at the middle of the monitor when a moving overlay reaches or
 * crosses that middle. start_center_guide creates the guide window hidden;
 * maybe_flash_center_guide compares the remembered rectangle with the new position, shows the
 * guide and sets the time to hide it; hide_center_guide takes it down. The window work runs on the
 * main thread while the caller waits, and failures are logged without stopping the motion.
 * guide_shown and guide_hide_at in the motion state carry the flash from one call to the next.
 */
#include "overlay/center_guide.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "logging/log.hpp"
#include "overlay/window_visibility.hpp"

namespace briva::overlay {

namespace {

constexpr std::string_view kCenterGuideTarget = "briva_assistant_lib::overlay_motion";
constexpr std::string_view kLostReply = "window update worker disconnected";

// Runs `job` on the main thread and waits; a lost reply reads kLostReply.
Status on_main_thread(shell::App& app, std::function<Status()> job) {
  // Two results are nested: the outer one says whether the job replied, the inner one is the job's
  // own status.
  auto answer = app.run_on_main_thread_wait<Status>(std::move(job));
  if (!answer) return err(std::string(kLostReply));
  return std::move(*answer);
}

// 14 logical pixels in physical ones: dpr 1.5 gives 21, dpr 1.25 gives 17.5 and so 18.
std::uint32_t guide_width(double dpr) {
  const double width = round_half_away(14 * dpr);
  // Written as a negation so that NaN gives 0 too. This and the next check keep the cast in range,
  // as converting a double that does not fit is undefined.
  if (!(width > 0)) return 0;
  if (width >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(width);
}

}  // namespace

shell::WindowConfig center_guide_window_entry() {
  shell::WindowConfig w;
  w.label = "center-guide";
  w.url = "center-guide.html";
  w.title = "";
  // Only starting values; show_center_guide sets the size for the monitor each time.
  w.width = 14;
  w.height = 100;
  w.visible = false;
  w.focus = false;
  w.focusable = false;
  w.decorations = false;
  w.transparent = true;
  w.shadow = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.resizable = false;
  w.maximizable = false;
  w.minimizable = false;
  w.drag_drop_enabled = false;
  return w;
}

Status ensure_center_guide_window(shell::App& app) {
  return with_activation_guard(app, [&app]() -> Status {
    // Makes repeated calls harmless: an existing guide is kept as it is.
    if (app.get_window("center-guide")) return {};
    auto built = app.create_window(center_guide_window_entry());
    if (!built) return err(built.error());
    // Mouse input passes through to whatever lies beneath the guide.
    return (*built)->set_ignore_cursor_events(true);
  });
}

GuideGeometry center_guide_geometry(const Rect& bounds, double dpr) {
  const std::uint32_t width = guide_width(dpr);
  // For bounds at x 0, 1920 wide, with dpr 1: (1920 - 14) * 0.5 puts the left edge at 953.
  return {round_half_away(bounds.x + (bounds.width - width) * 0.5), bounds.y, width,
          static_cast<std::uint32_t>(std::clamp(bounds.height, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())))};
}

bool center_guide_crossing(const Rect& before_rect, double new_x, double new_width, const MonitorInfo& monitor) {
  const double centre = monitor.bounds.x + monitor.bounds.width * 0.5;
  const double before = before_rect.x + before_rect.width * 0.5 - centre;
  const double after = new_x + new_width * 0.5 - centre;
  const double band = 6 * monitor.dpr;
  const bool signs_differ = std::isnan(before) || std::isnan(after) || std::signbit(before) != std::signbit(after);
  // Coming from outside the band, entering it or jumping over it counts. With dpr 1 the band is 6,
  // so offsets -40 to -5 and -40 to 30 both flash.
  if (std::fabs(before) > band && (std::fabs(after) <= band || signs_differ)) return true;
  // From inside the band only landing on the centre itself counts: 4 to 0.3 flashes, while 4 to 2
  // and 4 to -4 do not, so small moves near the middle stay quiet.
  return std::fabs(before) > 0.5 && std::fabs(after) <= 0.5;
}

Status show_center_guide(shell::App& app, const OverlayMotionRuntime& runtime, std::uint64_t generation, double dpr, const Rect& bounds) {
  auto still_wanted = [&] { return runtime.generation.load() == generation && overlay_motion_allowed(app); };
  return with_activation_guard(app, [&]() -> Status {
    // An outdated request is not an error: it returns success without touching the window.
    if (!still_wanted()) return {};
    auto guide = app.get_window("center-guide");
    if (!guide) return err("center guide missing");
    const auto geometry = center_guide_geometry(bounds, dpr);
    if (auto moved = set_window_physical_position(*guide, geometry.x, geometry.y); !moved) return moved;
    if (auto sized = guide->set_size(shell::PhysicalSize{geometry.width, geometry.height}); !sized) return sized;
    // Asked again just before showing, since the generation or the permission may have changed
    // during the move and resize.
    if (!still_wanted()) return {};
    return guide->show();
  });
}

void maybe_flash_center_guide(OverlayMotionState& state, double new_x, double new_width, const MonitorInfo& monitor) {
  // Without a remembered rectangle there is no earlier position to cross from, so the first
  // placement does not flash.
  if (!state.remembered_rect || !center_guide_crossing(*state.remembered_rect, new_x, new_width, monitor)) return;
  auto& app = state.app;
  const auto runtime = state.shared;
  const auto generation = state.seen_generation;
  const auto bounds = monitor.bounds;
  const double dpr = monitor.dpr;
  // The job gets copies of the values it needs and does not read `state` from the main thread.
  auto shown = on_main_thread(app, [&app, runtime, generation, dpr, bounds] { return show_center_guide(app, *runtime, generation, dpr, bounds); });
  if (!shown) {
    log::warn(kCenterGuideTarget, "center guide unavailable", {{"error", shown.error()}});
    return;
  }
  state.guide_shown = true;
  // Another crossing during a flash pushes the hiding time back.
  state.guide_hide_at = state.clock.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(kGuideFlashSeconds));
}

void hide_center_guide(OverlayMotionState& state) {
  // Cleared first, so a failed hide is not repeated by the same deadline; guide_shown stays true
  // then, and a later call tries again.
  state.guide_hide_at.reset();
  if (!state.guide_shown) return;
  auto& app = state.app;
  auto hidden = on_main_thread(app, [&app]() -> Status {
    auto guide = app.get_window("center-guide");
    // A guide window that no longer exists counts as hidden.
    return guide ? guide->hide() : Status{};
  });
  if (!hidden) {
    log::warn(kCenterGuideTarget, "center guide hide failed", {{"error", hidden.error()}});
    return;
  }
  state.guide_shown = false;
}

void start_center_guide(OverlayMotionState& state) {
  auto& app = state.app;
  // After a failure here the motion goes on, and a flash reports the missing guide unless the
  // window exists by then.
  if (auto built = on_main_thread(app, [&app] { return ensure_center_guide_window(app); }); !built)
    log::warn(kCenterGuideTarget, "center guide initialization failed", {{"error", built.error()}});
}

}  // namespace briva::overlay
