#pragma once
// The overlay page's commands that move and resize its own window through
// the overlay-motion worker: a pointer gesture's begin, geometry and end,
// the native header drag, the height the page asks for, and the window
// actions the page and the shortcut worker send. Each posts one motion
// command and waits for its answer on the blocking pool.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "overlay/overlay_motion.hpp"
#include "platform/shell/async.hpp"
#include "records/command_context.hpp"

namespace briva::overlay {

inline constexpr double kMaxOverlayLogicalHeight = 100'000;

// request_overlay_motion, then the answer awaited on the blocking pool:
// "overlay motion worker disconnected" when the reply is dropped, "overlay
// motion task failed: {}" when the waiting task fails.
shell::Task<OverlayMotionAnswer> request_and_wait_overlay_motion(std::shared_ptr<shell::App> app, OverlayMotionCommand command,
                                                                 std::optional<std::uint64_t> expected_generation);

// "move-up" … "resize-right", "reset", "monitor-previous", "monitor-next".
bool valid_overlay_window_action(std::string_view action);

// The body of overlay_window_command; the shortcut worker passes "main".
shell::Task<Status> run_overlay_window_command(std::shared_ptr<shell::App> app, std::string label, std::string action, bool accelerated);
// The same for a thread outside the task runtime (the shortcut worker): it
// blocks until the command has run on the runtime.
Status run_overlay_window_command_blocking(std::shared_ptr<shell::App> app, std::string label, std::string action, bool accelerated);

// The six command bodies.
shell::Task<records::JsonResult> begin_overlay_pointer_gesture(records::CommandContext ctx);
shell::Task<records::JsonResult> set_overlay_geometry(records::CommandContext ctx, Rect rect, std::uint64_t generation);
shell::Task<records::JsonResult> cancel_overlay_motion(records::CommandContext ctx, std::optional<std::uint64_t> generation);
shell::Task<records::JsonResult> start_overlay_drag(records::CommandContext ctx);
shell::Task<records::JsonResult> set_overlay_height(records::CommandContext ctx, double height, bool grow_only);
shell::Task<records::JsonResult> overlay_window_command(records::CommandContext ctx, std::string action, bool accelerated);

}  // namespace briva::overlay
