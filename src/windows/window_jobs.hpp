#pragma once
// How the application core changes windows from wherever it decides to:
// jobs handed to the main thread with a blocking reply (revealing the home
// window, applying the stealth mode), jobs queued on the shortcut worker
// (closing the overlay, toggling the home window), the window-event handler
// and the small helpers of the prompt commands.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/oneshot.hpp"
#include "base/result.hpp"
#include "overlay/stealth.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/main_thread_job.hpp"

namespace briva::windows {

inline constexpr std::string_view kWindowJobDisconnected = "window update worker disconnected";
using overlay::kProtectionJobDisconnected;

using shell::run_main_thread_job;

// True on the shortcut worker thread "assistant-shortcuts".
bool on_shortcut_worker();

// Reveals the home window on the main thread without activating it, then,
// with `focus`, focuses it. When the window does not exist it is built by
// ensure_home_window on the shortcut worker: run here on the worker, queued
// and awaited from any other thread, queued without waiting from the main
// thread (which the worker needs). "home unavailable" when it still is
// missing afterwards.
Status post_window_update(shell::App& app, bool focus);

// Applies the current stealth mode to the protected windows on the main
// thread, under the protection job lock.
Status post_protection_update(shell::App& app);

// Main thread: hides the home window under the activation guard (reused
// when this thread already holds one), so the focus stays with the user's
// application. A guard it installed is gone afterwards whatever the answer.
// "home surface remained visible" when the window still shows.
Status hide_home_window_job(shell::App& app, shell::Window& home);
// Runs hide_home_window_job for `home` on the main thread and waits for it.
Status hide_home_window(shell::App& app, const std::shared_ptr<shell::Window>& home);

// Queues hide_overlay_job; a failure to queue is logged.
void queue_overlay_close(shell::App& app);
// Worker jobs: hide the overlay and bring the home window back; hide a
// visible home window, else bring it back.
void hide_overlay_job(shell::App& app);
void toggle_home_job(shell::App& app);

// The handler the shell calls for every window's events (main thread).
void handle_window_event(shell::App& app, const std::string& label, const shell::WindowEvent& event);

// "window is not allowed to control meeting suggestions" unless equal.
Status require_window_label(std::string_view caller, std::string_view expected);

// Closes the meeting prompt 50 ms from now on the task runtime; returns at once.
void schedule_prompt_close(shell::App& app);

// What the tray offers the window code. The tray registers it as a managed
// state once it is built; without it these refreshes are skipped.
struct TrayRefreshHooks {
  std::function<void(shell::App&, bool dark_theme, bool capture_running)> set_recording_indicator;
  std::function<void(shell::App&)> queue_tray_menu_update;
};
// The recording indicator for the given theme and whether capture runs now.
void refresh_recording_indicator(shell::App& app, bool dark_theme);
void queue_tray_menu_refresh(shell::App& app);
// `running` of the capture status; false without AppState.
bool capture_running(const shell::App& app);

}  // namespace briva::windows
