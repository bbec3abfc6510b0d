#pragma once
// Posting to the overlay-motion worker on behalf of the program: keyboard
// motion, window actions and pointer gestures are answered at once, without
// the worker, while the overlay's motion shortcuts are inactive.
#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "overlay/overlay_motion.hpp"
#include "platform/shell/app.hpp"

namespace briva::overlay {

// "overlay motion is not initialized" without the worker's runtime.
Result<OverlayMotionReceiver> request_overlay_motion(shell::App& app, OverlayMotionCommand command,
                                                     std::optional<std::uint64_t> expected_generation = std::nullopt);
// request_overlay_motion, then waits for the worker's answer on this thread.
Result<shell::Json> apply_overlay_placement(shell::App& app, OverlayMotionCommand command);

inline constexpr std::string_view kMotionWorkerDisconnected = "overlay motion worker disconnected";

}  // namespace briva::overlay
