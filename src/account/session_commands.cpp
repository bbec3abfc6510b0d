/*
 * Answers the home window's questions about the session, the client session id and the backend
 * connection. auth_session works from the cheapest source to the dearest: cached claims, the
 * stored id token, then an access token and the userinfo endpoint. When local data answers, the
 * token check runs afterwards in the background; otherwise the reply waits for it. The claims
 * cache in AuthRuntime is shared state and is touched only under its own lock. The stored session
 * is erased only after a failure that is not transient.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "account/access_token.hpp"
#include "account/backend_config.hpp"
#include "account/blocking_task.hpp"
#include "account/commands.hpp"
#include "account/identity.hpp"
#include "account/token_store.hpp"
#include "account/userinfo.hpp"
#include "base/utf8_text.hpp"
#include "logging/log.hpp"
#include "records/app_state.hpp"

namespace briva::account {

namespace {

constexpr std::string_view kSessionCommandsTarget = "briva_assistant_lib::account";
constexpr std::size_t kBodyExcerptChars = 500;

using records::JsonResult;
using shell::Json;

Json user_reply(const std::optional<AuthUser>& user) { return user ? Json(auth_user_to_json(*user)) : Json(nullptr); }

// Returns the entry whatever its age and whichever token it was stored for; only auth_session's
// later lookup applies claims_fresh_for.
std::optional<AuthUser> cached_claims(AuthRuntime& runtime) {
  auto lock = runtime.lock_user_claims_cache();
  if (runtime.user_claims_cache) return runtime.user_claims_cache->user;
  return std::nullopt;
}

// Token and time are kept beside the user because claims_fresh_for judges the entry by both.
void store_claims(AuthRuntime& runtime, const AuthUser& user, const std::string& token, std::uint64_t now) {
  auto lock = runtime.lock_user_claims_cache();
  runtime.user_claims_cache = UserClaimsEntry{user, token, now};
}

// A missing bundle, a bundle without an id token and a token that fails verification all give
// nullopt, so callers simply move on to their next source.
std::optional<AuthUser> stored_id_token_claims(AuthRuntime& runtime, const std::optional<TokenBundle>& bundle) {
  if (!bundle || !bundle->id_token) return std::nullopt;
  auto user = verify_id_token_claims(runtime, *bundle->id_token, false);
  if (!user) return std::nullopt;
  return user.value();
}

// The session read on the blocking pool; an error text when the read or the
// job failed.
shell::Task<Result<std::optional<TokenBundle>>> read_session_blocking(shell::App& app, std::shared_ptr<AuthRuntime> runtime) {
  // The job owns a share of the runtime, so the runtime stays alive while a pool thread uses it.
  auto read = [runtime] { return load_token_bundle(*runtime); };
  try {
    auto session = co_await on_blocking_pool(app.blocking_executor(), std::move(read));
    co_return std::move(*session);
  } catch (const std::exception& e) {
    co_return err(std::string("чтение сессии: задача прервана: ") + e.what());
  }
}

shell::Task<void> clear_session_blocking(shell::App& app, std::shared_ptr<AuthRuntime> runtime) {
  // The outcome is not reported: the reply is null either way.
  auto clear = [runtime] { return clear_stored_session(*runtime); };
  try {
    (void)co_await on_blocking_pool(app.blocking_executor(), std::move(clear));
  } catch (const std::exception&) {
  }
}

// Checks the tokens after a reply from local data. Never erases the session
// and never changes that reply.
shell::Task<void> warm_session_check(std::shared_ptr<shell::App> app, std::shared_ptr<AuthRuntime> runtime) {
  // Both parameters are shared pointers held by value: the task is detached and may run on after
  // the command that started it has replied.
  auto token = co_await ensure_access_token(runtime, app->blocking_executor());
  if (token) co_return;
  if (token.failure().transient())
    log::warn(kSessionCommandsTarget, fmt::format("auth_session warm: transient ({}) — сессию держим", token.failure().message));
  else
    log::info(kSessionCommandsTarget, fmt::format("auth_session warm: fatal ({})", token.failure().message));
}

}  // namespace

// Replies with the user or null; an error is returned only for a wrong window or a session that
// could not be read. Null does not always mean that the session was erased: a transient failure
// with no known user gives null too and leaves the stored tokens alone.
shell::Task<JsonResult> auth_session(records::CommandContext ctx) {
  if (ctx.window_label != "home") co_return err("unauthorized: home window only");
  auto& app = *ctx.app;
  auto runtime = auth_runtime(app);

  auto session = co_await read_session_blocking(app, runtime);
  if (!session) co_return err(session.error());
  // No stored bundle means signed out, even if the claims cache still holds a user; that is why
  // this test comes before the cache lookup.
  if (!session.value()) co_return Json(nullptr);

  // Local identity first: the home window shows the user at once.
  auto local = cached_claims(*runtime);
  if (!local) local = stored_id_token_claims(*runtime, session.value());
  if (local) {
    boost::asio::co_spawn(app.executor(), warm_session_check(ctx.app, runtime), boost::asio::detached);
    co_return user_reply(local);
  }

  // Reached only when a session exists but neither the cache nor its id token names the user, so
  // the reply has to wait for the token.
  auto token = co_await ensure_access_token(runtime, app.blocking_executor());
  if (!token) {
    const auto& failure = token.failure();
    if (failure.transient()) {
      log::warn(kSessionCommandsTarget, fmt::format("auth_session: transient token failure ({}) — keeping session", failure.message));
      // Both local sources are tried again, since another task may have filled the cache or stored
      // a new bundle during the wait. If they are still empty the reply is null.
      if (auto cached = cached_claims(*runtime)) co_return user_reply(cached);
      auto again = co_await read_session_blocking(app, runtime);
      co_return user_reply(again ? stored_id_token_claims(*runtime, again.value()) : std::nullopt);
    }
    log::info(kSessionCommandsTarget, fmt::format("auth_session: token invalid ({}) — signed out", failure.message));
    co_await clear_session_blocking(app, runtime);
    co_return Json(nullptr);
  }
  const std::string access_token = token.value();

  // Read once, so that the freshness test and the entry stored below use the same moment.
  const std::uint64_t now = runtime->deps.unix_now();
  {
    // The scope ends the lock before the next co_await; the reply is built from the entry while
    // the lock is still held.
    auto lock = runtime->lock_user_claims_cache();
    const auto& entry = runtime->user_claims_cache;
    if (entry && claims_fresh_for(*entry, access_token, now)) co_return user_reply(entry->user);
  }

  // The bundle read at the top may be out of date after the token call, so the id token is taken
  // from a new read. A failed read is not an error here, as userinfo can still answer.
  auto again = co_await read_session_blocking(app, runtime);
  if (again) {
    if (auto claims = stored_id_token_claims(*runtime, again.value())) {
      store_claims(*runtime, *claims, access_token, now);
      co_return user_reply(claims);
    }
  }

  auto userinfo = co_await fetch_userinfo(runtime, access_token);
  if (userinfo) {
    store_claims(*runtime, userinfo.value(), access_token, now);
    co_return user_reply(userinfo.value());
  }
  log::warn(kSessionCommandsTarget, fmt::format("auth_session: userinfo failed ({}) — token valid, keeping cached session", userinfo.failure().text));
  // An older cached user is preferred to null, and this comes before the transient test, so with a
  // cached user even a lasting userinfo failure does not erase the session.
  if (auto cached = cached_claims(*runtime)) co_return user_reply(cached);
  // A realm that is down or busy says nothing about the session: keep it.
  if (userinfo.failure().transient) co_return Json(nullptr);
  co_await clear_session_blocking(app, runtime);
  co_return Json(nullptr);
}

shell::Task<JsonResult> get_session_id(records::CommandContext ctx) {
  auto id = ctx.app->try_state<records::ClientSessionId>();
  if (!id) co_return err("client session id unavailable");
  co_return Json(id->value);
}

// Reports whether the app secret is present and where it came from, never the secret itself.
Json diagnostics_json() {
  // Members in sorted order.
  Json reply = Json::object();
  reply["app_secret_present"] = app_secret().has_value();
  reply["app_secret_source"] = app_secret_source();
  reply["backend_url"] = backend_base_url();
  reply["backend_url_source"] = backend_url_source();
  return reply;
}

shell::Task<JsonResult> get_diagnostics(records::CommandContext) { co_return diagnostics_json(); }

// Failures are part of the reply, not errors. With no answer at all, stage is "send" and error
// holds the failure chain; an HTTP 503 gives stage "response", ok false and status 503.
shell::Task<Json> test_backend_at(std::shared_ptr<net::HttpClient> http, std::string base_url, std::chrono::milliseconds limit) {
  const auto url = backend_url(base_url, "/health");
  const auto started = std::chrono::steady_clock::now();
  auto request = net::http_request(net::HttpMethod::Get, url);
  request.with_timeout(limit);
  auto sent = co_await http->send(std::move(request));
  // Measured before the body is decoded, so it covers the send alone, for both kinds of reply.
  const auto elapsed =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  // Members in sorted order.
  Json reply = Json::object();
  if (!sent) {
    reply["elapsed_ms"] = elapsed;
    reply["error"] = sent.failure().chain();
    reply["ok"] = false;
    reply["stage"] = "send";
    reply["url"] = url;
    co_return reply;
  }
  auto body = net::read_body_bytes(sent.value());
  // A body that cannot be read becomes an empty string and does not change ok, which follows the
  // status.
  reply["body"] = body ? first_scalars(utf8_lossy(*body), kBodyExcerptChars) : std::string();
  reply["elapsed_ms"] = elapsed;
  reply["ok"] = sent->success();
  reply["stage"] = "response";
  reply["status"] = sent->status;
  reply["url"] = url;
  co_return reply;
}

shell::Task<JsonResult> test_backend(records::CommandContext) {
  co_return co_await test_backend_at(net::http_client(), backend_base_url(), std::chrono::seconds(10));
}

}  // namespace briva::account
