#pragma once
// Showing the program's windows without taking the keyboard focus from the
// user's application: the activation guard, the reveal with rollback (a
// hidden window is shown off-screen first, protected there, then put back),
// keeping a window inside its monitor's work area, and the overlay's
// topmost layering. All of it runs on the main thread, except
// restore_overlay_topmost, which runs anywhere. Also the record of what the
// toggle shortcut hid.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/shell/app.hpp"

namespace briva::overlay {

struct HiddenSnapshot {
  std::optional<std::string> meeting_id;
  bool overlay_visible = false;
  bool home_visible = false;
};

struct VisibilityRuntime {
  std::atomic<bool> hidden_by_toggle{false};
  std::mutex mutex;
  std::optional<HiddenSnapshot> snapshot;
};

inline constexpr std::string_view kGuardInstallFailure = "could not preserve external focus: ";

// Runs `operation` while activation and focus changes of the program's
// windows are refused. A guard already held by this thread is reused (no
// second install). When the guard cannot be installed the operation does not
// run and the answer is "could not preserve external focus: " + the error.
Status with_activation_guard(shell::App& app, const std::function<Status()>& operation);
// Clears this thread's guard and lifts the block; a failure is logged.
void drop_activation_guard(shell::App& app);

// Under the activation guard, reveal_window_with_rollback.
Status reveal_window_inactive(shell::App& app, shell::Window& window);
// Shows the window without activating it (restoring it when minimised). A
// hidden window is first moved off-screen and shown there, then its saved
// placement is restored; when that fails it is hidden at its old place
// again. Success ends with restore_overlay_topmost.
Status reveal_window_with_rollback(shell::App& app, shell::Window& window);

// A point left of and above every monitor, far enough (64 px) for the whole
// window to be off-screen; saturating 32-bit arithmetic.
Result<shell::PhysicalPosition> offscreen_reveal_position(const shell::Window& window);
// Under the protection job lock: shows the window and, once it is visible
// and not minimised, applies the current stealth mode to the protected
// windows; otherwise "home surface did not become visible".
Status show_and_protect_window(shell::App& app, shell::Window& window);
// reveal: shown normal or maximised at the saved place (which activates,
// hence the guard); otherwise hidden at the saved place.
Status set_window_placement_state(shell::Window& window, const shell::WindowPlacement& saved, bool reveal);
// Shrinks and moves the window into the work area of its monitor (else the
// primary one; "monitor unavailable" without either). Maximised windows stay.
Status fit_window_to_work_area(shell::Window& window);
// apply_native_layering; a failure is logged, never returned.
void restore_overlay_topmost(shell::App& app);

}  // namespace briva::overlay
