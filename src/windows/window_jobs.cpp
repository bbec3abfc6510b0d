/*
 * Carries out window work on the thread it needs: jobs on the shortcut worker decide what to do
 * and wait, and closures sent to the main thread reveal or hide the home window.
 * post_window_update and ensure_home_window depend on each other, the first having a missing
 * window built and the second revealing an existing one. Window events are turned into sync
 * requests, overlay position records or indicator updates, and tray work goes through optional
 * hooks held in the app's state.
 */
#include "windows/window_jobs.hpp"

#include "logging/log.hpp"
#include "overlay/overlay_motion.hpp"
#include "overlay/stealth.hpp"
#include "overlay/window_visibility.hpp"
#include "platform/shell/async.hpp"
#include "records/app_state.hpp"
#include "records/shortcut_runtime.hpp"
#include "windows/home_window.hpp"

namespace briva::windows {

namespace {

constexpr std::string_view kWindowJobsTarget = "briva_assistant_lib";

// Builds the missing home window on the worker and answers whether it exists.
Status ensure_home_window_on_worker(shell::App& app) {
  if (app.on_main_thread()) {
    // The worker needs the main thread to build the window: queue, never wait.
    queue_home_window_action(app);
    // Success means only that the request was handed over: the window may not exist yet, so a
    // caller that looks it up right away can still get null.
    return {};
  }
  auto [tx, rx] = make_oneshot<Status>();
  auto reply = std::make_shared<OneShotSender<Status>>(std::move(tx));
  auto job = [reply](shell::App& worker_app) {
    ensure_home_window(worker_app);
    // ensure_home_window returns nothing, so the outcome is read from whether the window can now
    // be found.
    reply->send(worker_app.get_window("home") ? Status() : Status(err("home unavailable")));
  };
  auto sent = records::send_shortcut_command(app, records::RunOnWorker{std::move(job)});
  // From here the job alone holds the sender, so a job dropped unrun ends the wait below instead
  // of leaving it open.
  reply.reset();
  if (!sent) return sent;
  auto answer = rx.wait();
  if (!answer) return err(std::string(kWindowJobDisconnected));
  return *answer;
}

shell::Task<void> close_prompt_later(std::shared_ptr<shell::App> app) {
  co_await shell::sleep_for(std::chrono::milliseconds(50));
  // Looked up after the pause, since the prompt may already have been closed in those 50 ms; then
  // there is nothing to do.
  if (auto prompt = app->get_window("meeting-prompt")) {
    if (auto closed = prompt->close(); !closed)
      log::warn("briva_assistant_lib::meeting_detector", "meeting detector: delayed prompt close failed", {{"error", closed.error()}});
  }
}

}  // namespace

// The text must match the name the worker thread runs under, because post_window_update chooses
// between working in place and waiting for the worker by it.
bool on_shortcut_worker() { return platform::current_thread_name() == "assistant-shortcuts"; }

Status post_window_update(shell::App& app, bool focus) {
  // `focus` plays no part when the window is missing: ensure_home_window asks for the focus
  // itself.
  if (!app.get_window("home")) {
    // On the worker the build is done in place; queueing it there and waiting would have the
    // worker wait for a job that only it can run.
    if (!on_shortcut_worker()) return ensure_home_window_on_worker(app);
    ensure_home_window(app);
    return app.get_window("home") ? Status() : Status(err("home unavailable"));
  }
  auto revealed = run_main_thread_job<void>(
      app,
      [&app]() -> Status {
        // Fetched again on the main thread, as the window may have gone between the first check
        // and this job.
        auto home = app.get_window("home");
        if (!home) return err("home unavailable");
        return overlay::reveal_window_inactive(app, *home);
      },
      kWindowJobDisconnected);
  // The reveal itself does not activate the window, so focus is a separate step, taken only after
  // a successful reveal.
  if (!revealed || !focus) return revealed;
  auto home = app.get_window("home");
  if (!home) return err("home unavailable");
  return home->set_focus();
}

Status post_protection_update(shell::App& app) {
  return overlay::post_protection_job<void>(app, [&app] { return overlay::reapply_stealth_job(app); });
}

// Expects to run on the main thread; hide_home_window is the way in from other threads.
Status hide_home_window_job(shell::App& app, shell::Window& home) {
  return overlay::with_activation_guard(app, [&home]() -> Status {
    if (auto hidden = home.hide(); !hidden) return hidden;
    // Reads the visibility back, so a hide that reported success but left the window showing
    // becomes an error.
    auto visible = home.read_visible();
    if (!visible) return err(visible.error());
    if (*visible) return err("home surface remained visible");
    return {};
  });
}

Status hide_home_window(shell::App& app, const std::shared_ptr<shell::Window>& home) {
  return run_main_thread_job<void>(app, [&app, home]() -> Status { return hide_home_window_job(app, *home); }, kWindowJobDisconnected);
}

void queue_overlay_close(shell::App& app) {
  if (auto sent = records::send_shortcut_command(app, records::RunOnWorker{hide_overlay_job}); !sent)
    log::warn(kWindowJobsTarget, "overlay close could not be queued", {{"error", sent.error()}});
}

void hide_overlay_job(shell::App& app) {
  if (auto overlay_window = app.get_window("main")) {
    if (auto hidden = overlay_window->hide(); !hidden)
      log::warn(kWindowJobsTarget, "close_overlay_window: hide failed", {{"error", hidden.error()}});
  }
  // Runs even when there was no overlay or hiding it failed, so closing still brings the home
  // window back.
  ensure_home_window(app);
}

void toggle_home_job(shell::App& app) {
  auto home = app.get_window("home");
  // A minimised window can still count as visible, so both states are tested; toggling it then
  // restores it instead of hiding it.
  if (!home || home->is_minimized() || !home->is_visible()) {
    ensure_home_window(app);
    return;
  }
  if (auto hidden = home->hide(); !hidden) {
    log::warn(kWindowJobsTarget, "toggle_home_window: hide failed", {{"error", hidden.error()}});
    return;
  }
  overlay::restore_overlay_topmost(app);
}

void handle_window_event(shell::App& app, const std::string& label, const shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEventKind::Moved: {
      if (label != "main") return;
      auto shortcuts_runtime = app.try_state<records::ShortcutRuntime>();
      auto motion = app.try_state<overlay::OverlayMotionRuntime>();
      // Positions are recorded only while the overlay is active. The command carries the
      // generation current at this moment, so a later bump can outdate it.
      if (!shortcuts_runtime || !shortcuts_runtime->overlay_active.load() || !motion) return;
      // The answer is not awaited; a refused post changes nothing.
      (void)overlay::post_overlay_motion_command(*motion, overlay::OverlayMotionCommand::record_position(), motion->generation.load());
      return;
    }
    case shell::WindowEventKind::Destroyed:
    case shell::WindowEventKind::Focused:
    case shell::WindowEventKind::Unfocused:
      // Unlike a move, these events count for any window label.
      records::request_shortcut_sync(app);
      return;
    case shell::WindowEventKind::ThemeChanged:
      refresh_recording_indicator(app, event.dark_theme);
      return;
    default:
      return;
  }
}

Status require_window_label(std::string_view caller, std::string_view expected) {
  if (caller == expected) return {};
  return err("window is not allowed to control meeting suggestions");
}

// The coroutine owns a shared pointer, which keeps the app alive across the pause; a plain
// reference would not.
void schedule_prompt_close(shell::App& app) { shell::spawn(app, close_prompt_later(app.shared_from_this())); }

bool capture_running(const shell::App& app) {
  auto state = app.try_state<records::AppState>();
  if (!state) return false;
  // The temporary lock lasts until the end of this statement, so the flag is copied while it is
  // held.
  return state->lock()->capture_status.running;
}

void refresh_recording_indicator(shell::App& app, bool dark_theme) {
  auto hooks = app.try_state<TrayRefreshHooks>();
  if (!hooks || !hooks->set_recording_indicator) return;
  // The capture state is read afresh here, so callers supply only the theme. With no AppState
  // registered it counts as not running.
  hooks->set_recording_indicator(app, dark_theme, capture_running(app));
}

void queue_tray_menu_refresh(shell::App& app) {
  auto hooks = app.try_state<TrayRefreshHooks>();
  if (hooks && hooks->queue_tray_menu_update) hooks->queue_tray_menu_update(app);
}

}  // namespace briva::windows
