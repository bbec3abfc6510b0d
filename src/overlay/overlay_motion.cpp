/*
 * Runs the worker loop that moves the overlay and the mailbox through which other threads feed it.
 * Posting stamps a command with a generation and puts it in the visibility queue or in a slot that
 * holds one command; the worker takes one piece of work per pass under the lock and carries it out
 * after releasing it. Queue entries are served at once, while slots and animation steps wait for
 * the frame deadline. Generations are raised under the mailbox lock and followed by a wake, so the
 * worker cannot sleep through a change.
 */
#include "overlay/overlay_motion.hpp"

#include <chrono>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "overlay/center_guide.hpp"
#include "overlay/overlay_animation.hpp"
#include "overlay/overlay_motion_commands.hpp"
#include "overlay/overlay_motion_state.hpp"
#include "records/app_state.hpp"

namespace briva::overlay {

namespace {

constexpr std::string_view kTarget = "briva_assistant_lib::overlay_motion";

shell::Json done() { return shell::Json(nullptr); }

}  // namespace

bool overlay_marked_parked(const shell::App& app) {
  auto state = app.try_state<records::AppState>();
  // Without app state the overlay counts as parked, so a drag is not allowed to go on.
  if (!state) return true;
  auto inner = state->lock();
  return inner->overlay_parked || !inner->overlay_restore_position;
}

namespace {

// The first occupied slot, in the order the worker serves them.
std::optional<QueuedMotionCommand> take_slot_locked(OverlayMotionRuntime& runtime) {
  // The caller holds the mailbox lock. The order is a priority: with a key command and a height
  // both waiting, the key command goes first and the height waits for a later frame.
  for (auto* slot : {&runtime.slot_motion, &runtime.slot_geometry, &runtime.slot_height, &runtime.slot_position}) {
    if (*slot) {
      auto taken = std::move(**slot);
      // Moving the value out leaves the optional engaged, so without the reset the same slot would
      // be served again, already emptied.
      slot->reset();
      return taken;
    }
  }
  return std::nullopt;
}

bool any_slot_locked(const OverlayMotionRuntime& runtime) {
  return runtime.slot_motion || runtime.slot_geometry || runtime.slot_height || runtime.slot_position;
}

// While this holds the loop wakes at the frame deadline; otherwise, with empty slots, it sleeps
// until notified.
bool busy(const OverlayMotionState& state) { return state.animation || state.key_hold || state.guide_hide_at; }

void run_step(OverlayMotionState& state) {
  if (auto stepped = step_overlay_animation(state); !stepped) {
    log::warn(kTarget, "overlay motion stopped", {{"error", stepped.error()}});
    // Both are dropped so that a failing step is not tried again on every frame.
    state.animation.reset();
    state.key_hold.reset();
  }
}

// One piece of work the loop took under the mailbox lock.
struct TakenWork {
  std::optional<QueuedMotionCommand> command;
  std::optional<QueuedMotionCommand> height;  // folded into a restore
};

void run_command(OverlayMotionState& state, TakenWork work) {
  const auto kind = work.command->command.kind;
  // Read before the command is handled, since handling it may change the animation.
  const bool was_animating = state.animation.has_value();
  auto answer = handle_overlay_motion_command(state, *work.command, std::move(work.height));
  if (!answer) log::warn(kTarget, "overlay geometry request failed", {{"error", answer.error()}});
  work.command->reply.send(std::move(answer));
  // Waiting slots are served ahead of animation steps, so a steady run of these two kinds would
  // hold up a motion in progress. Stepping in the same pass keeps it moving.
  if ((kind == OverlayMotionKind::RecordPosition || kind == OverlayMotionKind::SetHeight) && (was_animating || state.key_hold))
    run_step(state);
}

}  // namespace

void overlay_motion_worker(std::shared_ptr<shell::App> app, std::shared_ptr<OverlayMotionRuntime> runtime) {
  auto clock = runtime->clock;
  OverlayMotionState state{*app, runtime, *clock};
  state.seen_generation = runtime->generation.load();
  start_center_guide(state);
  // Already due, so the first slot command need not wait out a frame.
  auto deadline = clock->now();
  while (true) {
    ++runtime->passes;
    synchronise_generation(state);
    if (state.guide_hide_at && clock->now() >= *state.guide_hide_at) hide_center_guide(state);
    TakenWork work;
    bool step = false;
    {
      std::unique_lock lock(runtime->mutex);
      // Tested before work is taken, so closing ends the loop at its next pass.
      if (runtime->closed) return;
      const bool due = clock->now() >= deadline;
      if (!runtime->visibility_queue.empty()) {
        work.command = std::move(runtime->visibility_queue.front());
        runtime->visibility_queue.pop_front();
        // A pending height request is folded into the restore.
        if (work.command->command.kind == OverlayMotionKind::Restore && runtime->slot_height) {
          work.height = std::move(runtime->slot_height);
          runtime->slot_height.reset();
        }
      } else if (runtime->generation.load() != state.seen_generation) {
        step = true;
      } else if (due && any_slot_locked(*runtime)) {
        work.command = take_slot_locked(*runtime);
      } else if (due && busy(state)) {
        step = true;
      } else {
        const bool timed = busy(state) || any_slot_locked(*runtime);
        // The wait gives up the lock so callers can post. Whatever ended it, the next pass checks
        // everything afresh, which makes a spurious wake harmless.
        clock->wait(lock, runtime->wake, timed ? std::optional<MotionInstant>(deadline) : std::nullopt);
        continue;
      }
    }
    // Measured from the start of the work, so its cost counts towards the frame: after 5 ms of
    // work about 11.7 ms remain, and work longer than a frame makes the next one due at once.
    const auto began = clock->now();
    if (work.command) run_command(state, std::move(work));
    else if (step) run_step(state);
    deadline = began + kMotionFramePeriod;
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
    // Refused before the generation is raised, so a full queue leaves motion in progress
    // undisturbed.
    if (visibility && runtime.visibility_queue.size() >= kVisibilityQueueLimit) return err("overlay visibility queue is full");
    std::uint64_t generation = runtime.generation.load();
    if (expected_generation) {
      // A caller quoting an old generation gets a plain success at once; one quoting the current
      // generation joins it without raising it.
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
      // The reset makes waiting slot commands pointless, so each is answered as done and removed.
      // Entries in the visibility queue stay and keep their order.
      for (auto* slot : {&runtime.slot_motion, &runtime.slot_geometry, &runtime.slot_height, &runtime.slot_position}) {
        if (*slot) (*slot)->reply.send(done());
        slot->reset();
      }
    }
    // The command is copied, not moved, because its height and grow-only flag are still read
    // below.
    QueuedMotionCommand queued{std::move(tx), command, generation};
    if (visibility) {
      runtime.visibility_queue.push_back(std::move(queued));
    } else {
      std::optional<QueuedMotionCommand>* slot = &runtime.slot_motion;
      if (kind == OverlayMotionKind::PointerGeometry) slot = &runtime.slot_geometry;
      else if (kind == OverlayMotionKind::RecordPosition) slot = &runtime.slot_position;
      else if (kind == OverlayMotionKind::SetHeight) slot = &runtime.slot_height;
      // Only a request that quotes its generation can get here, as an unquoted one has just taken
      // a new number. A stored 500 against a new 450 keeps 500. If the stored request was not
      // grow-only, the merged one is not either.
      if (*slot && kind == OverlayMotionKind::SetHeight && command.grow_only && (*slot)->generation == generation) {
        // Two grow-only requests of one generation: the larger height wins
        // (a height that compares with nothing keeps the new one), the
        // stored request keeps its own grow-only flag.
        const double stored = (*slot)->command.height;
        queued.command.grow_only = (*slot)->command.grow_only;
        if (stored > command.height) queued.command.height = stored;
      }
      // A slot keeps the newest command; the one it replaces is answered so its receiver is not
      // left waiting.
      if (*slot) (*slot)->reply.send(done());
      *slot = std::move(queued);
    }
  }
  // Sent after the lock is released, so the woken worker does not run straight into a held mutex.
  runtime.wake.notify_all();
  return rx;
}

void bump_overlay_generation(OverlayMotionRuntime& runtime, std::optional<std::uint64_t> expected) {
  {
    std::lock_guard lock(runtime.mutex);
    // Comparing and raising under one lock means no post can slip in between. A drag of generation
    // 7 that ends when 8 is current changes nothing and wakes nobody.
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
    // Set under the lock, so the worker either sees it in its own check or is already waiting and
    // receives the notification.
    runtime.closed = true;
  }
  runtime.wake.notify_all();
}

}  // namespace briva::overlay
