#pragma once
// A valid access token for every caller of the backend, refreshed with the
// refresh token when it is about to expire. Failures are transient (the
// session stays; try again later) or invalid (the user must sign in again).
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "account/auth_runtime.hpp"
#include "base/outcome.hpp"
#include "base/result.hpp"
#include "net/http_request.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"

namespace briva::account {

struct TokenFailure {
  enum class Kind { Transient, Invalid };
  Kind kind = Kind::Transient;
  std::string message;

  bool transient() const { return kind == Kind::Transient; }
  static TokenFailure make_transient(std::string text) { return {Kind::Transient, std::move(text)}; }
  static TokenFailure make_invalid(std::string text) { return {Kind::Invalid, std::move(text)}; }
};

using AccessTokenResult = Outcome<std::string, TokenFailure>;

// A token valid for more than 60 more seconds, refreshing at the realm's
// "/token" otherwise. Concurrent callers share one refresh: the first holds
// refresh_lock, the others find its token when they get the lock. A new
// bundle is persisted on `blocking` without waiting. One attempt per call.
shell::Task<AccessTokenResult> ensure_access_token(std::shared_ptr<AuthRuntime> runtime, boost::asio::any_io_executor blocking);
shell::Task<AccessTokenResult> ensure_access_token(shell::App& app);

// The text a command returns: an invalid failure's own message; for a
// transient one a WARN line and "Сервер временно недоступен. Попробуйте ещё раз.".
std::string token_error_message(const TokenFailure& failure);

// Writes the cached bundle to the store under token_store_write_lock; counts
// consecutive failures (WARN twice, then ERROR). Blocking.
void persist_cache_snapshot(AuthRuntime& runtime);

// The request with X-App-Secret (when there is one), the client headers and
// the bearer token; nothing is sent when there is no valid token.
shell::Task<Result<net::HttpRequest>> authorized_request(shell::App& app, net::HttpRequest request);

}  // namespace briva::account
