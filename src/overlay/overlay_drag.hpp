#pragma once
// The native drag of the overlay by its header: a registered message posted
// to the overlay starts the system move loop while the primary button is
// held; a per-window drag callback snaps the overlay to the monitor's centre
// on the way and cuts the drag off as soon as its motion generation is
// overtaken (a keyboard move, a reset, hiding the overlay). The drag replies
// once, when it ends. Everything here runs on the main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/oneshot.hpp"
#include "base/result.hpp"
#include "overlay/overlay_geometry.hpp"
#include "overlay/overlay_motion.hpp"
#include "platform/shell/app.hpp"

namespace briva::overlay {

inline constexpr std::string_view kOverlayDragMessageName = "BrivaAssistant.OverlayDrag";

// One drag, shared by the job that starts it and the drag callback.
struct NativeDragRecord {
  std::weak_ptr<shell::App> app;
  std::shared_ptr<shell::Window> window;
  std::shared_ptr<OverlayMotionRuntime> motion;
  std::uint64_t generation = 0;  // also the callback's id and the message's wparam
  std::optional<OneShotSender<Status>> reply;  // taken once
  std::uint32_t drag_message = 0;
  bool detached = false;
};

// Starts the drag of `window` for the gesture of `generation`. Never replies
// on success: the reply comes when the drag ends.
void install_native_drag(shell::App& app, std::shared_ptr<shell::Window> window, std::shared_ptr<OverlayMotionRuntime> motion,
                         std::uint64_t generation, OneShotSender<Status> reply);

// The drag callback; true when it handled the message.
bool native_drag_subclass_proc(const std::shared_ptr<NativeDragRecord>& record, const shell::DragMessage& message);

// The drag may go on: its generation is current, the overlay's motion
// shortcuts are active and the overlay is not parked.
bool native_drag_still_current(const NativeDragRecord& record);

// Removes the callback (a failure is logged and, unless forced, leaves it),
// ends the drag's generation and sends the reply if it is still due.
void detach_native_drag(NativeDragRecord& record, Status result, bool force);

// The left edge a proposed rectangle keeps, or the monitor's centred left
// edge (rounded, halves away from zero) when it is within 12 px times the
// scale factor of it.
std::int32_t snapped_drag_left(const MonitorInfo& monitor, const shell::DragRect& proposed);

}  // namespace briva::overlay
