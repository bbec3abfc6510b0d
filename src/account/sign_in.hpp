#pragma once
// Browser sign-in through the loopback listener: one run opens the web
// site's sign-in page (or, to re-authenticate, the realm's login page),
// waits for the browser to come back to 127.0.0.1, checks the redirect,
// exchanges the code at the web site, stores the tokens and establishes
// who signed in. Each run is an account transition from start to end.
#include <memory>
#include <optional>
#include <string>

#include "account/auth_runtime.hpp"
#include "account/auth_user.hpp"
#include "account/session_shell_hooks.hpp"
#include "account/token_bundle.hpp"
#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"

namespace briva::account {

enum class SignInMode { SignIn, Reauthenticate };

struct LoginRun {
  Result<AuthUser> user = Error{};
  // Set once the run went on to write the store: the session it held just
  // before, read under refresh_lock (or why it could not be read). A
  // re-authentication puts it back when what follows the write fails.
  std::optional<Result<std::optional<TokenBundle>>> replaced;
};

// The run for the calling window (home only); the error texts are the
// command's. The listener, the home window and the transition are cleaned
// up on every exit, a dropped task included. With `required_sub` (a
// re-authentication) the new account is identified first: another account
// fails with "Подтвердите вход в тот же аккаунт." before any of its tokens
// is stored or cached.
shell::Task<LoginRun> oauth_loopback_login(std::shared_ptr<shell::App> app, std::string window_label, std::optional<std::string> ui_locale,
                                           SignInMode mode, SessionShellHooks hooks,
                                           std::optional<std::string> required_sub = std::nullopt);

inline constexpr std::string_view kOtherAccountText = "Подтвердите вход в тот же аккаунт.";

// Empties the user-claims cache (they may be another account's), then
// writes the bundle under token_store_write_lock; only when that worked,
// the bundle becomes the cached one. Blocking.
Status save_login_tokens(AuthRuntime& runtime, const TokenBundle& bundle);

}  // namespace briva::account
