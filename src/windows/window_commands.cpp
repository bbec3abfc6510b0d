/*
 * Minimises, hides or shows the home window on request. Minimising takes two hops: the command
 * queues a job on the shortcut worker, the job makes the window calls on the main thread, and a
 * one-shot channel brings the status back to the suspended command. Closing acts on the window
 * directly, and showing only queues the recovery job.
 */
#include "windows/window_commands.hpp"

#include "logging/log.hpp"
#include "overlay/stealth.hpp"
#include "overlay/window_visibility.hpp"
#include "records/shortcut_runtime.hpp"
#include "records/tray_icon.hpp"
#include "windows/home_window.hpp"
#include "windows/window_jobs.hpp"

namespace briva::windows {

namespace {

constexpr std::string_view kHomeOnly = "home window only";

// The minimise job, on the shortcut worker.
Status minimize_home(shell::App& app, const std::shared_ptr<shell::Window>& window) {
  // Read when the job runs, not when the command arrives, so a mode switched while the job was
  // queued counts.
  if (overlay::current_stealth_mode(app)) {
    auto shortcuts_runtime = app.try_state<records::ShortcutRuntime>();
    // Hidden from the taskbar and the tray, the window could only come back by the return shortcut.
    if (!shortcuts_runtime || !shortcuts_runtime->return_shortcut_ready.load()) return err("shortcut_return_unavailable");
  }
  // The copied shared pointer keeps the window object alive until the main thread has finished
  // with it.
  return run_main_thread_job<void>(
      app,
      [&app, window]() -> Status {
        return overlay::with_activation_guard(app, [&]() -> Status {
          if (auto minimized = window->minimize(); !minimized) return minimized;
          // A successful call does not prove the window changed, so the state is read back before
          // success is reported.
          if (!window->is_minimized()) return err("home surface did not minimize");
          overlay::restore_overlay_topmost(app);
          return {};
        });
      },
      kWindowJobDisconnected);
}

}  // namespace

shell::Task<records::JsonResult> home_minimize(records::CommandContext ctx) {
  if (ctx.window_label != "home") co_return err(std::string(kHomeOnly));
  auto app = ctx.app;
  auto window = app->get_window(ctx.window_label);
  if (!window) co_return err("window not found: " + ctx.window_label);

  auto [tx, rx] = make_oneshot<Status>();
  auto reply = std::make_shared<OneShotSender<Status>>(std::move(tx));
  auto job = [reply, window](shell::App& worker_app) { reply->send(minimize_home(worker_app, window)); };
  auto sent = records::send_shortcut_command(*app, records::RunOnWorker{std::move(job)});
  // Leaves the job as the sole owner of the sender. If the job is dropped unrun, the sender goes
  // with it and the wait ends without an answer; a share kept here would hold the wait open.
  reply.reset();
  if (!sent) co_return err(sent.error());

  // Named: g++ 12 destroys a lambda written inside the co_await twice.
  auto wait_for_job = [rx]() mutable { return rx.wait(); };
  // The wait blocks its thread, so it goes to the blocking pool while this coroutine is suspended.
  auto answer = co_await shell::run_blocking(*app, wait_for_job);
  // Two layers of failure: no answer means the job was lost, while an answer carries the status of
  // the minimise itself.
  if (!answer) co_return err(std::string(kWindowJobDisconnected));
  if (!*answer) co_return err(answer->error());
  co_return records::Json(nullptr);
}

records::JsonResult home_close(records::CommandContext& ctx) {
  if (ctx.window_label != "home") return err(std::string(kHomeOnly));
  auto& app = *ctx.app;
  if (!overlay::current_stealth_mode(app)) {
    auto tray = app.tray(std::string(records::kTrayIconId));
    if (!tray) return err("tray unavailable");
    // Without a tray icon to come back from, the window stays.
    if (auto shown = tray->change_visibility(true); !shown) {
      log::warn("briva_assistant_lib::home_commands", "home_close: tray show failed", {{"error", shown.error()}});
      return err("tray unavailable");
    }
  }
  auto window = app.get_window(ctx.window_label);
  if (!window) return err("window not found: " + ctx.window_label);
  // Comes after the tray step, so an earlier error leaves the window on screen. If hiding fails, a
  // tray icon shown above stays visible.
  if (auto hidden = window->hide(); !hidden) return err(hidden.error());
  overlay::restore_overlay_topmost(app);
  return records::Json(nullptr);
}

records::JsonResult show_home_window(records::CommandContext& ctx) {
  queue_home_window_action(*ctx.app);
  return records::Json(nullptr);
}

}  // namespace briva::windows
