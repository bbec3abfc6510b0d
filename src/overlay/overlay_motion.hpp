#pragma once
// The overlay-motion worker and its mailbox. Every change of the overlay's
// geometry the program makes by itself goes through the thread
// "overlay-motion": callers post a command and get a one-shot reply. A
// generation that only grows ties it together: posting takes a new one
// (unless it quotes the current one), and work of an older generation is
// answered without effect, or, for restoring and resetting the overlay,
// fails with "overlay visibility operation cancelled".
//
// The worker runs at most 60 frames a second while something moves and
// sleeps without a timeout otherwise; it reads the monitors and places the
// overlay through jobs on the main thread (overlay_apply), animates and
// follows held keys (overlay_animation) and flashes the centre guide.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/oneshot.hpp"
#include "base/result.hpp"
#include "overlay/motion_clock.hpp"
#include "overlay/motion_keys.hpp"
#include "overlay/overlay_geometry.hpp"
#include "platform/shell/app.hpp"

namespace briva::overlay {

enum class OverlayMotionKind : std::uint8_t {
  KeyboardMotion = 0,
  WindowAction = 1,
  BeginPointerGesture = 2,
  PointerGeometry = 3,
  RecordPosition = 4,
  SetHeight = 5,
  PrepareHide = 6,
  Restore = 7,
  NewMeetingReset = 8,
};

struct OverlayMotionCommand {
  OverlayMotionKind kind;
  // Restore: the physical position used when nothing is remembered.
  std::int32_t x = 0;
  std::int32_t y = 0;
  // KeyboardMotion: the pressed binding (its mode, direction and fast flag
  // count) and every move and resize binding of the shortcut table.
  OverlayMotionBinding binding;
  std::vector<OverlayMotionBinding> bindings;
  // WindowAction.
  std::string action;
  bool accelerated = false;
  // PointerGeometry, physical pixels.
  Rect rect;
  // SetHeight: logical pixels.
  double height = 0;
  bool grow_only = false;

  static OverlayMotionCommand record_position() { return {OverlayMotionKind::RecordPosition}; }
  static OverlayMotionCommand prepare_hide() { return {OverlayMotionKind::PrepareHide}; }
  static OverlayMotionCommand restore(std::int32_t at_x, std::int32_t at_y) { return {OverlayMotionKind::Restore, at_x, at_y}; }
  static OverlayMotionCommand new_meeting_reset() { return {OverlayMotionKind::NewMeetingReset}; }
  static OverlayMotionCommand keyboard_motion(OverlayMotionBinding pressed, std::vector<OverlayMotionBinding> all) {
    OverlayMotionCommand command{OverlayMotionKind::KeyboardMotion};
    command.binding = pressed;
    command.bindings = std::move(all);
    return command;
  }
  static OverlayMotionCommand window_action(std::string action, bool accelerated) {
    OverlayMotionCommand command{OverlayMotionKind::WindowAction};
    command.action = std::move(action);
    command.accelerated = accelerated;
    return command;
  }
  static OverlayMotionCommand begin_pointer_gesture() { return {OverlayMotionKind::BeginPointerGesture}; }
  static OverlayMotionCommand pointer_geometry(Rect rect) {
    OverlayMotionCommand command{OverlayMotionKind::PointerGeometry};
    command.rect = rect;
    return command;
  }
  static OverlayMotionCommand set_height(double height, bool grow_only) {
    OverlayMotionCommand command{OverlayMotionKind::SetHeight};
    command.height = height;
    command.grow_only = grow_only;
    return command;
  }
};

// Success: null (done) or a geometry record; failure: the error text.
using OverlayMotionAnswer = Result<shell::Json>;
using OverlayMotionReceiver = OneShotReceiver<OverlayMotionAnswer>;

struct QueuedMotionCommand {
  OneShotSender<OverlayMotionAnswer> reply;
  OverlayMotionCommand command;
  std::uint64_t generation = 0;  // the generation it was accepted under
};

inline constexpr std::size_t kVisibilityQueueLimit = 8;

struct OverlayMotionRuntime {
  std::mutex mutex;  // the mailbox lock
  std::condition_variable wake;
  std::atomic<std::uint64_t> generation{0};  // only incremented under the lock
  bool closed = false;                       // the worker is stopped: posting fails
  std::atomic<bool> reduced_motion{false};   // the pages asked for less animation
  // Set before the worker starts; tests step it by hand.
  std::shared_ptr<MotionClock> clock = steady_motion_clock();
  std::atomic<std::uint64_t> passes{0};  // worker loop passes so far

  // Mailbox, behind `mutex`.
  std::optional<std::uint64_t> last_keyboard_generation;
  std::optional<QueuedMotionCommand> slot_motion;    // kinds 0, 1, 2
  std::optional<QueuedMotionCommand> slot_geometry;  // kind 3
  std::optional<QueuedMotionCommand> slot_height;    // kind 5
  std::optional<QueuedMotionCommand> slot_position;  // kind 4
  std::deque<QueuedMotionCommand> visibility_queue;  // kinds 6, 7, 8, in order
};

inline constexpr auto kMotionFramePeriod = std::chrono::nanoseconds(16'666'667);

// Body of the thread "overlay-motion"; returns once the mailbox is closed.
void overlay_motion_worker(std::shared_ptr<shell::App> app, std::shared_ptr<OverlayMotionRuntime> runtime);

// Never waits. With an expected generation that is no longer current the
// receiver already holds a plain success and nothing is queued. Fails with
// "overlay motion worker stopped" or "overlay visibility queue is full".
Result<OverlayMotionReceiver> post_overlay_motion_command(OverlayMotionRuntime& runtime, OverlayMotionCommand command,
                                                          std::optional<std::uint64_t> expected_generation);

// A new generation (when `expected` is absent or current); the worker drops
// the motion of older generations at its next wake.
void bump_overlay_generation(OverlayMotionRuntime& runtime, std::optional<std::uint64_t> expected);
// The same for the app's runtime, when there is one.
void bump_overlay_motion_generation(const shell::App& app);

// The overlay counts as parked while the hide path has parked it, and while
// no placement was ever recorded for it.
bool overlay_marked_parked(const shell::App& app);

// Stores the pages' reduced-motion wish and wakes the worker to read it.
void set_overlay_reduced_motion(OverlayMotionRuntime& runtime, bool reduced);

// Closes the mailbox and wakes the worker so it ends.
void stop_overlay_motion_worker(OverlayMotionRuntime& runtime);

}  // namespace briva::overlay
