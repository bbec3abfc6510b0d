// The bodies of keycloak_login and keycloak_reauthenticate.
#include <fmt/format.h>

#include "account/blocking_task.hpp"
#include "account/commands.hpp"
#include "account/fresh_reauthentication.hpp"
#include "account/identity.hpp"
#include "account/sign_in.hpp"
#include "account/token_store.hpp"
#include "logging/log.hpp"

namespace briva::account {

namespace {

constexpr std::string_view kSignInCommandsHomeOnly = "unauthorized: home window only";

using records::JsonResult;
using shell::Json;

shell::Task<Result<std::optional<TokenBundle>>> read_session(shell::App& app, std::shared_ptr<AuthRuntime> runtime) {
  auto read = [runtime] { return load_token_bundle(*runtime); };
  try {
    auto session = co_await on_blocking_pool(app.blocking_executor(), std::move(read));
    co_return std::move(*session);
  } catch (const std::exception& e) {
    co_return err(std::string("чтение сессии: задача прервана: ") + e.what());
  }
}

// Puts `previous` back as the stored session (none: signed out) under
// refresh_lock, so that no refresh writes in between; then the command
// fails with `text`, with the fresh re-authentication empty.
shell::Task<JsonResult> restore_and_fail(shell::App& app, std::shared_ptr<AuthRuntime> runtime, std::optional<TokenBundle> previous,
                                         std::string text) {
  auto guard = co_await runtime->refresh_lock.lock();
  auto job = [runtime, previous = std::move(previous)] {
    return previous ? save_login_tokens(*runtime, *previous) : clear_stored_session(*runtime);
  };
  Status restored;
  try {
    restored = std::move(*co_await on_blocking_pool(app.blocking_executor(), std::move(job)));
  } catch (const std::exception& e) {
    restored = err(std::string("session restore task failed: ") + e.what());
  }
  guard.release();
  if (!restored) co_return err(restored.error());
  clear_fresh_reauthentication();
  co_return err(std::move(text));
}

// After the run, which stored the new session only for the same account:
// that session fills the fresh re-authentication; a failure after the
// store was written puts the earlier session back.
shell::Task<JsonResult> settle_reauthentication(shell::App& app, std::shared_ptr<AuthRuntime> runtime, LoginRun run, TokenBundle previous) {
  // What to put back: the session stored just before the run wrote its
  // own (a refresh during the browser step included); the session read
  // above only when that could not be read. A run that never wrote the
  // store leaves nothing to put back.
  std::optional<TokenBundle> restore_to = previous;
  if (run.replaced && run.replaced->ok()) restore_to = run.replaced->value();
  if (!run.user && !run.replaced) co_return err(run.user.error());

  std::string failure;
  if (!run.user) failure = run.user.error();
  std::optional<TokenBundle> fresh_bundle;
  if (failure.empty()) {
    auto fresh = co_await read_session(app, runtime);
    if (!fresh) {
      failure = fresh.error();
    } else if (!fresh.value()) {
      failure = "fresh reauthentication did not persist a session";
    } else if (!fresh.value()->id_token) {
      failure = "fresh reauthentication did not return an ID token";
    } else {
      fresh_bundle = std::move(fresh.value());
    }
  }
  if (!failure.empty()) {
    auto failed = co_await restore_and_fail(app, runtime, std::move(restore_to), std::move(failure));
    co_return failed;
  }

  FreshReauthentication proof;
  proof.id_token = *fresh_bundle->id_token;
  proof.obtained_at = runtime->deps.unix_now();
  fill_fresh_reauthentication(std::move(proof));
  co_return Json(auth_user_to_json(run.user.value()));
}

}  // namespace

shell::Task<JsonResult> keycloak_login(records::CommandContext ctx, std::optional<std::string> ui_locale, SessionShellHooks hooks) {
  if (ctx.window_label != "home") co_return err(std::string(kSignInCommandsHomeOnly));
  clear_fresh_reauthentication();
  auto run = co_await oauth_loopback_login(ctx.app, ctx.window_label, std::move(ui_locale), SignInMode::SignIn, std::move(hooks));
  if (!run.user) co_return err(run.user.error());
  co_return Json(auth_user_to_json(run.user.value()));
}

shell::Task<JsonResult> keycloak_reauthenticate(records::CommandContext ctx, std::optional<std::string> ui_locale,
                                                SessionShellHooks hooks) {
  // Before anything else: a refused caller must not touch the session.
  if (ctx.window_label != "home") co_return err(std::string(kSignInCommandsHomeOnly));
  clear_fresh_reauthentication();
  auto& app = *ctx.app;
  auto runtime = auth_runtime(app);

  auto stored = co_await read_session(app, runtime);
  if (!stored) co_return err(stored.error());
  if (!stored.value()) co_return err("current session is unavailable");
  const TokenBundle previous = *stored.value();
  if (!previous.id_token) co_return err("current session cannot be bound to reauthentication");
  auto previous_user = verify_id_token_claims(*runtime, *previous.id_token, false);
  if (!previous_user) co_return err("current session cannot be bound to reauthentication");

  auto run = co_await oauth_loopback_login(ctx.app, ctx.window_label, std::move(ui_locale), SignInMode::Reauthenticate, std::move(hooks),
                                           previous_user->sub);
  auto reply = co_await settle_reauthentication(app, runtime, std::move(run), previous);
  co_return reply;
}

}  // namespace briva::account
