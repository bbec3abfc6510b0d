/*
 * Carries a meeting change to the windows along two paths. The indicator and the tray menu are
 * refreshed directly, while a reveal is packed into a request, queued to the shortcut worker and
 * awaited through a one-shot channel. The request is filled before it is queued, so it describes
 * the meeting as it stood then.
 */
#include "meeting/meeting_windows.hpp"

#include <optional>
#include <string>

#include "account/account_session.hpp"
#include "base/oneshot.hpp"
#include "records/app_state.hpp"
#include "records/shortcut_runtime.hpp"
#include "windows/window_jobs.hpp"
#include "windows/window_reveal.hpp"

namespace briva::meeting {

void refresh_meeting_windows(shell::App& app, bool meeting_window) {
  auto window = app.get_window("home");
  if (!window) window = app.get_window("main");
  bool dark = false;
  if (window)
    if (auto theme = window->theme()) dark = *theme == shell::Theme::Dark;
  // The tray sits above the meeting code and lends it these refreshes.
  if (auto hooks = app.try_state<windows::TrayRefreshHooks>(); hooks && hooks->set_recording_indicator)
    hooks->set_recording_indicator(app, dark, meeting_window);
  windows::queue_tray_menu_refresh(app);
}

windows::MeetingRevealRequest meeting_reveal_request(shell::App& app, std::shared_ptr<shell::Window> overlay, bool reset) {
  windows::MeetingRevealRequest request;
  const auto session = account::account_session_snapshot();
  request.auth_idle = session.transitions_in_progress == 0;
  request.auth_epoch = session.session_epoch;
  // Reads the session afresh at each call, unlike the epoch copied above, so a sign-in change that
  // comes after queueing can still be noticed.
  request.account_session = [] {
    const auto now = account::account_session_snapshot();
    return windows::AccountSessionMark{now.transitions_in_progress, now.session_epoch};
  };
  if (auto state = app.try_state<records::AppState>()) {
    auto inner = state->lock();
    request.current_meeting_id = inner->current_meeting_id;
    // Copied only while a start is pending: `start_generation` keeps its old number after a start
    // ends or is bound, and would name a start that is gone.
    if (inner->pending_start) request.pending_start = inner->start_generation;
  }
  request.overlay = std::move(overlay);
  request.reset = reset;
  return request;
}

shell::Task<Status> request_overlay_reveal(std::shared_ptr<shell::App> app, std::shared_ptr<shell::Window> overlay, bool reset) {
  auto request = meeting_reveal_request(*app, std::move(overlay), reset);
  auto [tx, rx] = make_oneshot<Status>();
  request.reply = std::make_shared<OneShotSender<Status>>(std::move(tx));
  auto job = [request = std::move(request)](shell::App& worker_app) { windows::meeting_reveal_job(worker_app, request); };
  // The job holds the only sender: a job dropped unrun closes the channel.
  auto sent = records::send_shortcut_command(*app, records::RunOnWorker{std::move(job)});
  if (!sent) co_return sent;
  // The wait blocks its thread until the worker answers or the channel closes, so it runs on the
  // blocking pool and not in the coroutine.
  auto wait = [rx]() mutable { return rx.wait(); };
  auto answer = co_await shell::run_blocking(*app, std::move(wait));
  if (!answer) co_return err("channel closed");
  co_return std::move(*answer);
}

Result<std::shared_ptr<shell::Window>> current_webview_window(shell::App& app, const std::string& label) {
  if (auto window = app.get_window(label)) return window;
  return err("current webview is not a WebviewWindow");
}

}  // namespace briva::meeting
