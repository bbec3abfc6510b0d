/*
 * Signs the account out in a fixed order: the meeting is stopped, the overlay hidden, the server
 * session revoked, and then the caches and the credential store are cleared. Only a failed drain
 * ends the command early, and it does so before any stored token is touched; a failed hide or
 * revoke is logged and the sign-out goes on. Meeting state is read and changed under the AppState
 * lock, which is not held across a co_await, while the token steps share one hold of refresh_lock.
 */
#include "account/sign_out.hpp"

#include <fmt/format.h>

#include "account/account_session.hpp"
#include "account/backend_config.hpp"
#include "account/blocking_task.hpp"
#include "account/commands.hpp"
#include "account/fresh_reauthentication.hpp"
#include "account/session_flow_settings.hpp"
#include "account/token_store.hpp"
#include "base/oneshot.hpp"
#include "logging/log.hpp"
#include "overlay/overlay_motion.hpp"
#include "records/shortcut_runtime.hpp"

namespace briva::account {

namespace {

constexpr std::string_view kSignOutTarget = "briva_assistant_lib::home_commands";
constexpr std::string_view kSignOutHomeOnly = "unauthorized: home window only";

// Keycloak's logout for a public client; the outcome is only logged.
shell::Task<void> revoke_server_session(std::shared_ptr<AuthRuntime> runtime, std::string refresh_token, std::chrono::milliseconds limit) {
  auto request = net::http_request(net::HttpMethod::Post, runtime->deps.oidc_base + "/logout");
  const net::QueryPairs form = {{"client_id", std::string(kOAuthClientId)}, {"refresh_token", std::move(refresh_token)}};
  request.with_form_body(form).with_timeout(limit);
  // The same limit applies twice, in the request and around the whole send. An empty outcome means
  // the outer timer won; a failure with timed_out() means the request's own did. Both are logged
  // as one timeout.
  auto outcome = co_await net::timeout_after(limit, runtime->deps.http->send(std::move(request)));
  if (!outcome || (!*outcome && outcome->failure().timed_out())) {
    log::warn(kSignOutTarget, "keycloak_logout: server revoke timed out");
    co_return;
  }
  if (!*outcome) {
    log::warn(kSignOutTarget, "keycloak_logout: server revoke failed", {{"error", outcome->failure().text()}});
    co_return;
  }
  const long status = outcome->value().status;
  if (outcome->value().success()) {
    log::info(kSignOutTarget, "keycloak_logout: server session revoked", {{"status", status}});
  } else {
    log::warn(kSignOutTarget, "keycloak_logout: server revoke rejected", {{"status", status}});
  }
}

// The refresh token of the stored session, when it can be read and has one.
shell::Task<std::optional<std::string>> stored_refresh_token(shell::App& app, std::shared_ptr<AuthRuntime> runtime) {
  // load_token_bundle blocks, so it runs on the pool; the captured shared_ptr keeps the runtime
  // alive until the job is done.
  auto read = [runtime] { return load_token_bundle(*runtime); };
  std::optional<Result<std::optional<TokenBundle>>> session;
  try {
    session = co_await on_blocking_pool(app.blocking_executor(), std::move(read));
  } catch (const std::exception& e) {
    log::warn(kSignOutTarget, "keycloak_logout: keychain read task failed, skip server revoke", {{"error", std::string(e.what())}});
    co_return std::nullopt;
  }
  if (!*session) {
    log::warn(kSignOutTarget, "keycloak_logout: keychain read failed, skip server revoke", {{"error", (*session).error()}});
    co_return std::nullopt;
  }
  const auto& bundle = (*session).value();
  // Signed out, or a session without a refresh token: there is nothing to send, so the caller
  // skips the revoke and still clears the local session.
  if (!bundle || !bundle->refresh_token) co_return std::nullopt;
  co_return *bundle->refresh_token;
}

}  // namespace

// Takes no lock itself: the caller passes the inner state while holding the AppState lock.
void clear_bound_meeting(records::AppStateInner& inner) {
  inner.current_meeting_id.reset();
  inner.pending_start = false;
  inner.pending_autostart.reset();
  inner.meeting_revealed = false;
  inner.persistence_failed = false;
  inner.finish_accepted = false;
  inner.recording_offset_ms = 0;
}

shell::Task<Status> drain_capture_for_logout(std::shared_ptr<shell::App> app, std::shared_ptr<records::AppState> state, SessionShellHooks hooks,
                                             std::chrono::milliseconds step, std::chrono::milliseconds limit) {
  // The deadline is checked only between rounds, so the first round runs even with a zero limit
  // and a slow stop hook is not cut short. With a step of 100 ms, a limit of 250 ms and instant
  // hooks, rounds run at 0, 100, 200 and 300 ms, and the check after the last one fails the drain.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (bool first_round = true;; first_round = false) {
    if (!first_round) {
      if (std::chrono::steady_clock::now() >= deadline) {
        log::error(kSignOutTarget, "keycloak_logout: capture did not stop, session kept", {{"limit_ms", static_cast<std::int64_t>(limit.count())}});
        co_return err("выход: запись встречи не остановилась за 35 с, сессия сохранена");
      }
      co_await shell::sleep_for(step);
    }
    bool needs_stop = false;
    {
      // The inner block releases the lock before the stop hook is awaited; `continue` leads to the
      // deadline check and the sleep, so a busy state is not polled in a tight loop.
      auto locked = state->lock();
      if (locked->capture_busy) continue;  // a start is still settling
      needs_stop = locked->pending_start || locked->current_meeting_id.has_value() || locked->capture_status.running;
    }
    if (needs_stop) {
      // This error stands when no hook is installed. It is logged like a failed stop, and the
      // round goes on: a meeting that is merely pending or bound is still cleared below, while a
      // running capture leads to another round until the deadline.
      Status stopped = err("meeting capture is not available in this build");
      if (hooks.stop_meeting_capture) stopped = co_await hooks.stop_meeting_capture(app);
      if (!stopped) {
        // A start that is settling by now explains the failure, so the round is repeated without a
        // warning.
        if (state->lock()->capture_busy) continue;
        log::warn(kSignOutTarget, "logout capture drain was not acknowledged", {{"error", stopped.error()}});
      }
    }
    std::optional<records::ActiveCoachRequest> coach_request;
    std::shared_ptr<Notifier> bind_notifier;
    {
      auto locked = state->lock();
      // Checked again because the lock was free during the stop. The check and the clearing share
      // one lock, so no start can set these fields between them.
      if (locked->capture_busy || locked->capture_status.running) continue;
      // Moved out rather than reset here, so that the request is destroyed, and the waiters are
      // woken, after the lock is released.
      coach_request = std::exchange(locked->active_coach_request, std::nullopt);
      clear_bound_meeting(*locked);
      bind_notifier = locked->bind_notifier;
    }
    coach_request.reset();  // its cancellation handle goes: the coach stream ends
    if (bind_notifier) bind_notifier->notify_waiters();
    co_return Status();
  }
}

// The job runs on the shortcut worker and answers through a one-shot channel, on which this
// coroutine waits.
shell::Task<Status> hide_overlay_for_logout(std::shared_ptr<shell::App> app, SessionShellHooks hooks) {
  auto [tx, rx] = make_oneshot<Status>();
  auto reply = std::make_shared<OneShotSender<Status>>(std::move(tx));
  auto job = [reply, resync = hooks.resync_shortcuts](shell::App& worker_app) {
    if (resync) resync(worker_app);
    // Stays a success when there is no window "main": nothing to hide is not a failure.
    Status hidden;
    if (auto overlay = worker_app.get_window("main")) hidden = overlay->hide();
    reply->send(std::move(hidden));
  };
  records::RunOnWorker command{std::move(job)};
  auto sent = records::send_shortcut_command(*app, std::move(command));
  // If this copy stayed alive, a job dropped unrun would not close the channel and the wait below
  // would not end.
  reply.reset();  // only the job holds the sender now
  if (!sent) co_return sent;
  // wait() blocks its thread, so it goes through run_blocking instead of holding up the
  // coroutine's own thread.
  auto wait = [receiver = std::move(rx)]() mutable { return receiver.wait(); };
  auto answer = co_await shell::run_blocking(*app, std::move(wait));
  if (!answer) co_return err("channel closed");
  co_return std::move(*answer);
}

shell::Task<records::JsonResult> keycloak_logout(records::CommandContext ctx, SessionShellHooks hooks) {
  if (ctx.window_label != "home") co_return err(std::string(kSignOutHomeOnly));
  auto app = ctx.app;
  const auto settings = session_flow_settings(*app);
  // Covers the sign-out from before the drain until the store has been cleared; the fresh
  // re-authentication is dropped right after it starts, so it is gone even when the drain then
  // fails.
  AccountTransition transition;
  clear_fresh_reauthentication();
  overlay::bump_overlay_motion_generation(*app);

  if (auto state = app->try_state<records::AppState>()) {
    auto drained = co_await drain_capture_for_logout(app, state, hooks, settings->drain_step, settings->drain_limit);
    if (!drained) co_return err(drained.error());
  }
  if (hooks.refresh_meeting_windows) hooks.refresh_meeting_windows(*app, false);
  if (auto hidden = co_await hide_overlay_for_logout(app, hooks); !hidden)
    log::warn(kSignOutTarget, "keycloak_logout: overlay hide failed", {{"error", hidden.error()}});

  auto runtime = auth_runtime(*app);
  // Held over the read, the revoke and the clearing, so that a token refresh cannot store a new
  // session in between and undo the sign-out.
  auto guard = co_await runtime->refresh_lock.lock();
  // The revoke has to precede the clearing, which removes the refresh token it sends. Its result
  // is not consulted: the local session goes even when the server is unreachable.
  if (auto refresh_token = co_await stored_refresh_token(*app, runtime))
    co_await revoke_server_session(runtime, std::move(*refresh_token), settings->revoke_limit);

  auto clear = [runtime] { return clear_stored_session(*runtime); };
  Status cleared;
  // An exception from the pool becomes a Status, so the lock release and the end of the transition
  // below are reached before the error is returned.
  try {
    cleared = std::move(*co_await on_blocking_pool(app->blocking_executor(), std::move(clear)));
  } catch (const std::exception& e) {
    cleared = err(std::string("выход: задача прервана: ") + e.what());
  }
  guard.release();
  transition.end();
  if (!cleared) co_return err(cleared.error());
  log::info(kSignOutTarget, "keycloak_logout: tokens cleared");
  co_return records::Json(nullptr);
}

}  // namespace briva::account
