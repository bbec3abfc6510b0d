#include "overlay/overlay_apply.hpp"

#include <limits>

#include "base/oneshot.hpp"
#include "overlay/center_guide.hpp"

namespace briva::overlay {

namespace {

bool request_current(const GeometryRequest& request) {
  if (request.runtime->generation.load() != request.generation) return false;
  if (!request.forced && !overlay_motion_allowed(*request.app)) return false;
  if (request.hold) {
    const auto now = poll_motion_keys(request.app->services().key_state.get(), request.hold->first);
    if (now != request.hold->second) return false;
  }
  return true;
}

std::uint32_t to_native_size(double value) {
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

std::uint32_t to_window_extent(double value) {
  const std::int32_t saturated = saturate_to_i32(value);
  return saturated < 0 ? 0u : static_cast<std::uint32_t>(saturated);
}

}  // namespace

Result<AppliedGeometry> apply_overlay_geometry(const GeometryRequest& request) {
  if (!request_current(request)) return AppliedGeometry{true, {}};
  const Rect target = round_and_clamp(request.work_area, request.dpr, request.target);
  auto& window = *request.window;
  if (request.minimum) {
    if (auto cleared = window.set_max_size(std::nullopt); !cleared) return err("clear legacy overlay maximum: " + cleared.error());
    const shell::LogicalSize minimum{static_cast<double>(to_native_size(request.minimum->first)),
                                     static_cast<double>(to_native_size(request.minimum->second))};
    if (auto set = window.set_min_size(minimum); !set) return err("update overlay native minimum: " + set.error());
  }
  if (!request_current(request)) return AppliedGeometry{true, {}};
  auto before = read_overlay_outer_rect(window);
  if (!before) return err(before.error());
  if (*before == target) return AppliedGeometry{false, target};
  if (window.is_closed()) return err("overlay HWND is no longer valid");
  if (auto handle = window.native_handle(); !handle) return err("overlay HWND: " + handle.error());
  const shell::PhysicalPosition position{saturate_to_i32(target.x), saturate_to_i32(target.y)};
  const shell::PhysicalSize size{to_window_extent(target.width), to_window_extent(target.height)};
  if (auto moved = window.set_bounds(position, size); !moved) return err("apply overlay geometry (SetWindowPos): " + moved.error());
  auto after = read_overlay_outer_rect(window);
  if (!after) return err(after.error());
  if (!valid_rect(*after)) return err("invalid native geometry");
  return AppliedGeometry{false, *after};
}

Result<AppliedGeometry> dispatch_overlay_geometry(OverlayMotionState& state, const std::shared_ptr<shell::Window>& window, Rect target,
                                                  const MonitorInfo& monitor, bool forced) {
  const auto minimum = overlay_minimum_size(monitor.work_area, monitor.dpr);
  GeometryRequest request{state.app.shared_from_this(), state.shared, window, state.seen_generation, target, monitor.work_area, monitor.dpr,
                          forced};
  if (state.min_size != minimum) request.minimum = minimum;
  if (state.key_hold && state.key_hold->stepping) {
    if (!state.key_poll || !state.key_poll->active) return AppliedGeometry{true, {}};
    request.hold = std::pair{state.key_hold->bindings, *state.key_poll};
  }

  auto [tx, rx] = make_oneshot<Result<AppliedGeometry>>();
  auto reply = std::make_shared<OneShotSender<Result<AppliedGeometry>>>(std::move(tx));
  auto posted = state.app.run_on_main_thread([reply, request = std::move(request)] { reply->send(apply_overlay_geometry(request)); });
  reply.reset();
  if (!posted) return err("dispatch overlay geometry: " + posted.error());
  auto answer = rx.wait();
  if (!answer) return err("overlay main-thread geometry response lost");
  if (!*answer || (*answer)->cancelled) return std::move(*answer);

  const Rect applied = (*answer)->rect;
  if (!forced) maybe_flash_center_guide(state, applied.x, applied.width, monitor);
  state.min_size = minimum;
  state.remembered_rect = applied;
  state.remembered_monitor = monitor;
  return std::move(*answer);
}

}  // namespace briva::overlay
