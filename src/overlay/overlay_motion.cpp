#include "overlay/overlay_motion.hpp"

#include <chrono>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "overlay/overlay_geometry.hpp"
#include "records/app_state.hpp"
#include "records/shortcut_runtime.hpp"

namespace briva::overlay {

namespace {

constexpr std::string_view kTarget = "briva_assistant_lib::overlay_motion";
constexpr auto kFramePeriod = std::chrono::nanoseconds(16'666'667);

// What only the worker thread knows.
struct MotionState {
  std::uint64_t seen_generation = 0;
  std::optional<Rect> remembered_rect;
  std::optional<Rect> pending_rect;
  std::optional<MonitorInfo> remembered_monitor;
  std::optional<std::pair<double, double>> min_size;  // the native minimum last given
  bool gesture_active = false;
  bool hidden = false;
};

}  // namespace

bool overlay_marked_parked(const shell::App& app) {
  auto state = app.try_state<records::AppState>();
  if (!state) return true;
  auto inner = state->lock();
  return inner->overlay_parked || !inner->overlay_restore_position;
}

namespace {

bool overlay_active(const shell::App& app) {
  auto shortcuts = app.try_state<records::ShortcutRuntime>();
  return shortcuts && shortcuts->overlay_active.load();
}

shell::Json done() { return shell::Json(nullptr); }

struct Applied {
  bool cancelled = false;
  Rect rect;
};

// Runs the placement on the main thread and waits: the request must still
// be current there (same generation; unless forced, the overlay active and
// not parked), the target is clamped into the work area and applied with
// one move-and-resize that neither activates nor changes the z-order.
Result<Applied> dispatch_overlay_geometry(shell::App& app, OverlayMotionRuntime& runtime, MotionState& state, Rect target,
                                          const MonitorInfo& monitor, bool forced) {
  const auto minimum = overlay_minimum_size(monitor.work_area, monitor.dpr);
  const bool update_minimum = state.min_size != minimum;
  const std::uint64_t generation = state.seen_generation;
  auto [tx, rx] = make_oneshot<Result<Applied>>();
  auto reply = std::make_shared<OneShotSender<Result<Applied>>>(std::move(tx));
  auto current = [&app, &runtime, generation, forced] {
    return runtime.generation.load() == generation && (forced || (overlay_active(app) && !overlay_marked_parked(app)));
  };
  auto job = [&app, current, reply, target, monitor, minimum, update_minimum]() {
    auto answer = [&]() -> Result<Applied> {
      if (!current()) return Applied{true, {}};
      const Rect clamped = round_and_clamp(monitor.work_area, monitor.dpr, target);
      auto window = app.get_window("main");
      if (!window) return err("overlay main window is missing");
      if (update_minimum) {
        if (auto cleared = window->set_max_size(std::nullopt); !cleared) return err("clear legacy overlay maximum: " + cleared.error());
        if (auto set = window->set_min_size(shell::LogicalSize{minimum.first, minimum.second}); !set)
          return err("update overlay native minimum: " + set.error());
      }
      if (!current()) return Applied{true, {}};
      auto before = read_overlay_outer_rect(*window);
      if (!before) return err(before.error());
      if (*before == clamped) return Applied{false, clamped};
      const shell::PhysicalPosition position{static_cast<std::int32_t>(clamped.x), static_cast<std::int32_t>(clamped.y)};
      const shell::PhysicalSize size{static_cast<std::uint32_t>(clamped.width), static_cast<std::uint32_t>(clamped.height)};
      if (auto moved = window->set_bounds(position, size); !moved) return err("apply overlay geometry (SetWindowPos): " + moved.error());
      auto after = read_overlay_outer_rect(*window);
      if (!after) return err(after.error());
      if (!valid_rect(*after)) return err("invalid native geometry");
      return Applied{false, *after};
    }();
    reply->send(std::move(answer));
  };
  auto posted = app.run_on_main_thread(std::move(job));
  reply.reset();
  if (!posted) return err("dispatch overlay geometry: " + posted.error());
  auto answer = rx.wait();
  if (!answer) return err("overlay main-thread geometry response lost");
  if (*answer && !(*answer)->cancelled) {
    if (update_minimum) state.min_size = minimum;
    state.remembered_rect = (*answer)->rect;
    state.remembered_monitor = monitor;
  }
  return std::move(*answer);
}

void synchronise(OverlayMotionRuntime& runtime, MotionState& state) {
  const auto generation = runtime.generation.load();
  if (generation == state.seen_generation) return;
  state.seen_generation = generation;
  state.gesture_active = false;
}

OverlayMotionAnswer prepare_hide(shell::App& app, MotionState& state) {
  auto snapshot = snapshot_overlay_monitors(app);
  if (!snapshot) return err(snapshot.error());
  if (state.hidden || overlay_marked_parked(app)) {
    state.hidden = true;
    return done();
  }
  state.gesture_active = false;
  state.hidden = true;
  state.remembered_rect = snapshot->window_rect;
  state.pending_rect.reset();
  state.remembered_monitor = snapshot->monitors[snapshot->current];
  return done();
}

OverlayMotionAnswer restore(shell::App& app, OverlayMotionRuntime& runtime, MotionState& state, const OverlayMotionCommand& command) {
  auto snapshot = snapshot_overlay_monitors(app);
  if (!snapshot) return err(snapshot.error());
  const bool restoring = state.hidden || overlay_marked_parked(app);
  Rect target = snapshot->window_rect;
  if (restoring) {
    if (state.pending_rect) target = *state.pending_rect;
    else if (state.remembered_rect) target = *state.remembered_rect;
    else target = {static_cast<double>(command.x), static_cast<double>(command.y), target.width, target.height};
  }
  state.pending_rect = target;

  const MonitorInfo* monitor = nullptr;
  if (restoring && state.remembered_monitor) {
    const auto& remembered = *state.remembered_monitor;
    for (const auto& candidate : snapshot->monitors)
      if (candidate.name == remembered.name) monitor = &candidate;
    const bool same_monitor = monitor != nullptr;
    if (!monitor) {
      monitor = &snapshot->monitors.front();
      for (const auto& candidate : snapshot->monitors)
        if (candidate.is_primary) {
          monitor = &candidate;
          break;
        }
    }
    const double ratio = monitor->dpr / remembered.dpr;
    target.width *= ratio;
    target.height *= ratio;
    if (!same_monitor) target = centered_overlay_rect(monitor->work_area, monitor->dpr, target.width, target.height);
  } else {
    monitor = &snapshot->monitors[pick_monitor_for_rect(snapshot->monitors, target)];
  }

  auto applied = dispatch_overlay_geometry(app, runtime, state, target, *monitor, true);
  if (!applied) return err(applied.error());
  if (applied->cancelled) return err("overlay restore cancelled");
  state.pending_rect.reset();
  state.hidden = false;
  return done();
}

OverlayMotionAnswer new_meeting_reset(shell::App& app, OverlayMotionRuntime& runtime, MotionState& state) {
  auto snapshot = snapshot_overlay_monitors(app);
  if (!snapshot) return err(snapshot.error());
  const MonitorInfo* monitor = nullptr;
  for (const auto& candidate : snapshot->monitors)
    if (candidate.is_primary) {
      monitor = &candidate;
      break;
    }
  if (!monitor && state.remembered_monitor)
    for (const auto& candidate : snapshot->monitors)
      if (candidate.name == state.remembered_monitor->name) monitor = &candidate;
  if (!monitor) monitor = &snapshot->monitors[snapshot->current];
  state.remembered_rect.reset();
  state.pending_rect.reset();
  state.gesture_active = false;
  state.hidden = false;
  auto applied = dispatch_overlay_geometry(app, runtime, state, new_meeting_rect(*monitor), *monitor, true);
  if (!applied) return err(applied.error());
  if (applied->cancelled) return err("overlay new meeting reset cancelled");
  return done();
}

OverlayMotionAnswer handle(shell::App& app, OverlayMotionRuntime& runtime, MotionState& state, const QueuedMotionCommand& queued) {
  synchronise(runtime, state);
  const auto kind = queued.command.kind;
  const bool stale = queued.generation != state.seen_generation;
  if (stale && (kind == OverlayMotionKind::Restore || kind == OverlayMotionKind::NewMeetingReset))
    return err("overlay visibility operation cancelled");
  switch (kind) {
    case OverlayMotionKind::PrepareHide:
      return prepare_hide(app, state);
    case OverlayMotionKind::Restore:
      return restore(app, runtime, state, queued.command);
    case OverlayMotionKind::NewMeetingReset:
      return new_meeting_reset(app, runtime, state);
    default:
      break;
  }
  if (stale) return done();
  if (kind != OverlayMotionKind::SetHeight && (state.hidden || !overlay_active(app) || overlay_marked_parked(app))) return done();
  if (kind == OverlayMotionKind::RecordPosition) {
    auto snapshot = snapshot_overlay_monitors(app);
    if (!snapshot) return err(snapshot.error());
    state.remembered_rect = snapshot->window_rect;
    return done();
  }
  return err(fmt::format("overlay motion command {} is not available in this build yet", static_cast<int>(kind)));
}

// The first occupied slot, in the order the worker serves them.
std::optional<QueuedMotionCommand> take_slot_locked(OverlayMotionRuntime& runtime) {
  for (auto* slot : {&runtime.slot_motion, &runtime.slot_geometry, &runtime.slot_height, &runtime.slot_position}) {
    if (*slot) {
      auto taken = std::move(**slot);
      slot->reset();
      return taken;
    }
  }
  return std::nullopt;
}

bool any_slot_locked(const OverlayMotionRuntime& runtime) {
  return runtime.slot_motion || runtime.slot_geometry || runtime.slot_height || runtime.slot_position;
}

}  // namespace

void overlay_motion_worker(std::shared_ptr<shell::App> app, std::shared_ptr<OverlayMotionRuntime> runtime) {
  MotionState state;
  state.seen_generation = runtime->generation.load();
  auto deadline = std::chrono::steady_clock::now();
  std::unique_lock lock(runtime->mutex);
  while (!runtime->closed) {
    std::optional<QueuedMotionCommand> next;
    if (!runtime->visibility_queue.empty()) {
      next = std::move(runtime->visibility_queue.front());
      runtime->visibility_queue.pop_front();
    } else if (runtime->generation.load() != state.seen_generation) {
      lock.unlock();
      synchronise(*runtime, state);
      lock.lock();
      continue;
    } else if (any_slot_locked(*runtime) && std::chrono::steady_clock::now() >= deadline) {
      next = take_slot_locked(*runtime);
    } else {
      if (any_slot_locked(*runtime)) runtime->wake.wait_until(lock, deadline);
      else runtime->wake.wait(lock);
      continue;
    }
    const auto started = std::chrono::steady_clock::now();
    lock.unlock();
    auto answer = handle(*app, *runtime, state, *next);
    if (!answer) log::warn(kTarget, "overlay geometry request failed", {{"error", answer.error()}});
    next->reply.send(std::move(answer));
    next.reset();
    deadline = started + kFramePeriod;
    lock.lock();
  }
}

Result<OverlayMotionReceiver> post_overlay_motion_command(OverlayMotionRuntime& runtime, OverlayMotionCommand command,
                                                          std::optional<std::uint64_t> expected_generation) {
  auto [tx, rx] = make_oneshot<OverlayMotionAnswer>();
  const auto kind = command.kind;
  const bool visibility =
      kind == OverlayMotionKind::PrepareHide || kind == OverlayMotionKind::Restore || kind == OverlayMotionKind::NewMeetingReset;
  {
    std::lock_guard lock(runtime.mutex);
    if (runtime.closed) return err("overlay motion worker stopped");
    if (visibility && runtime.visibility_queue.size() >= kVisibilityQueueLimit) return err("overlay visibility queue is full");
    std::uint64_t generation = runtime.generation.load();
    if (expected_generation) {
      if (*expected_generation != generation) {
        tx.send(done());
        return rx;
      }
    } else if (kind != OverlayMotionKind::KeyboardMotion || runtime.last_keyboard_generation != generation) {
      // A held key's auto-repeat keeps its generation; anything else starts a new one.
      generation = ++runtime.generation;
    }
    if (kind == OverlayMotionKind::KeyboardMotion) runtime.last_keyboard_generation = generation;
    if (kind == OverlayMotionKind::NewMeetingReset) {
      for (auto* slot : {&runtime.slot_motion, &runtime.slot_geometry, &runtime.slot_height, &runtime.slot_position}) {
        if (*slot) (*slot)->reply.send(done());
        slot->reset();
      }
    }
    QueuedMotionCommand queued{std::move(tx), command, generation};
    if (visibility) {
      runtime.visibility_queue.push_back(std::move(queued));
    } else {
      std::optional<QueuedMotionCommand>* slot = &runtime.slot_motion;
      if (kind == OverlayMotionKind::PointerGeometry) slot = &runtime.slot_geometry;
      else if (kind == OverlayMotionKind::RecordPosition) slot = &runtime.slot_position;
      else if (kind == OverlayMotionKind::SetHeight) slot = &runtime.slot_height;
      if (*slot) (*slot)->reply.send(done());
      *slot = std::move(queued);
    }
  }
  runtime.wake.notify_all();
  return rx;
}

void bump_overlay_generation(OverlayMotionRuntime& runtime, std::optional<std::uint64_t> expected) {
  {
    std::lock_guard lock(runtime.mutex);
    if (expected && *expected != runtime.generation.load()) return;
    ++runtime.generation;
  }
  runtime.wake.notify_all();
}

void bump_overlay_motion_generation(const shell::App& app) {
  if (auto runtime = app.try_state<OverlayMotionRuntime>()) bump_overlay_generation(*runtime, std::nullopt);
}

void set_overlay_reduced_motion(OverlayMotionRuntime& runtime, bool reduced) {
  {
    std::lock_guard lock(runtime.mutex);
    runtime.reduced_motion = reduced;
  }
  runtime.wake.notify_all();
}

void stop_overlay_motion_worker(OverlayMotionRuntime& runtime) {
  {
    std::lock_guard lock(runtime.mutex);
    runtime.closed = true;
  }
  runtime.wake.notify_all();
}

}  // namespace briva::overlay
