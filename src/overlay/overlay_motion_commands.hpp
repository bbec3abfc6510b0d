#pragma once
// How the overlay-motion worker carries out each command kind, after
// synchronising with the generation: stale work is answered without effect
// (a stale restore or reset fails, a stale prepare-hide still runs), motion
// waits while the overlay is hidden, inactive or parked, and the visibility
// commands remember, restore and reset the overlay's place.
#include "overlay/overlay_motion.hpp"
#include "overlay/overlay_motion_state.hpp"

namespace briva::overlay {

// `taken_height`: for a restore, the height request taken out of the
// mailbox with it (answered here, or dropped unanswered when the restore
// cannot read the monitors).
OverlayMotionAnswer handle_overlay_motion_command(OverlayMotionState& state, const QueuedMotionCommand& queued,
                                                  std::optional<QueuedMotionCommand> taken_height = std::nullopt);

}  // namespace briva::overlay
