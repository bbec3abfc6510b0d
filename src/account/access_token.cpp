/*
 * Supplies a usable access token, refreshing it at the realm when it is about to expire, and puts
 * it on outgoing requests. The session is read once without a lock and again under refresh_lock,
 * so callers that queued behind a refresh pick up its result. A refreshed bundle enters the
 * runtime's cache first and is written to the store later on the blocking executor, so the caller
 * does not wait for the write. Failures travel as TokenFailure, whose kind decides what the user
 * is told.
 */
#include "account/access_token.hpp"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "account/backend_config.hpp"
#include "account/client_headers.hpp"
#include "account/token_store.hpp"
#include "base/utf8_text.hpp"
#include "logging/log.hpp"

namespace briva::account {

namespace {

constexpr std::string_view kTarget = "briva_assistant_lib::account";
constexpr std::uint64_t kExpiryMargin = 60;

// With now = 1000, a bundle that expires at 1061 is still used and one that expires at 1060 is
// refreshed.
bool still_valid(const TokenBundle& bundle, std::uint64_t now) {
  return now + kExpiryMargin < bundle.expires_at;  // now + 60 itself counts as expired
}

// A session read: the bundle, or the failure it makes.
Outcome<TokenBundle, TokenFailure> read_session(AuthRuntime& runtime) {
  auto session = load_token_bundle(runtime);
  // A load that fails is transient because the session may still exist; a load that succeeds but
  // finds nothing means that nobody is signed in.
  if (!session) return TokenFailure::make_transient(session.error());
  if (!session.value()) return TokenFailure::make_invalid("not authenticated");
  return std::move(*session.value());
}

// These statuses say nothing about the refresh token itself, so the session stays. Any other
// unsuccessful status, such as 400, counts as a refusal and becomes an invalid failure.
bool transient_status(long status) { return status == 408 || status == 429 || status >= 500; }

// Classifies the realm's answer; a new bundle goes into the cache and is
// persisted on the blocking pool.
AccessTokenResult finish_refresh(const std::shared_ptr<AuthRuntime>& runtime, const TokenBundle& previous, const net::HttpResult& sent,
                                 const boost::asio::any_io_executor& blocking) {
  if (!sent) return TokenFailure::make_transient("refresh failed: refresh request: " + sent.failure().text());
  auto body = net::read_body_bytes(sent.value());
  if (!body) return TokenFailure::make_transient("refresh failed: refresh body: " + body.error());
  const auto text = utf8_lossy(*body);
  const long status = sent->status;
  if (!sent->success()) {
    auto message = fmt::format("refresh failed: refresh endpoint {}: {}", net::status_text(status), text);
    return transient_status(status) ? TokenFailure::make_transient(std::move(message)) : TokenFailure::make_invalid(std::move(message));
  }
  auto parsed = parse_token_response(text, runtime->deps.unix_now());
  if (!parsed) return TokenFailure::make_invalid("refresh failed: parse response: " + parsed.error());

  TokenBundle fresh = std::move(parsed.value());
  // The new bundle replaces the whole cached one, so an ID token the realm left out must be
  // carried over or it would be lost.
  if (!fresh.id_token) fresh.id_token = previous.id_token;
  // A realm that does not rotate the refresh token leaves the old one valid.
  if (!fresh.refresh_token || fresh.refresh_token->empty()) fresh.refresh_token = previous.refresh_token;
  // Copied now because the next step moves the bundle into the cache.
  std::string token = fresh.access_token;
  runtime->set_cached_bundle(std::move(fresh));
  // Posted after the cache is set, since the job writes whatever the cache holds when it runs. The
  // captured shared_ptr keeps the runtime alive until then.
  boost::asio::post(blocking, [runtime] { persist_cache_snapshot(*runtime); });
  return token;
}

// One refresh at the realm; the caller holds refresh_lock.
shell::Task<AccessTokenResult> refresh_tokens(std::shared_ptr<AuthRuntime> runtime, TokenBundle previous,
                                              boost::asio::any_io_executor blocking) {
  // `previous` must hold a refresh token, because it is dereferenced below; ensure_access_token
  // checks that before it calls.
  auto request = net::http_request(net::HttpMethod::Post, runtime->deps.oidc_base + "/token");
  request
      .with_form_body({{"grant_type", "refresh_token"}, {"client_id", std::string(kOAuthClientId)}, {"refresh_token", *previous.refresh_token}})
      .with_timeout(runtime->deps.refresh_timeout);
  auto sent = co_await runtime->deps.http->send(std::move(request));
  co_return finish_refresh(runtime, previous, sent, blocking);
}

}  // namespace

shell::Task<AccessTokenResult> ensure_access_token(std::shared_ptr<AuthRuntime> runtime, boost::asio::any_io_executor blocking) {
  auto first = read_session(*runtime);
  if (!first) co_return first.failure();
  if (still_valid(first.value(), runtime->deps.unix_now())) co_return first.value().access_token;

  // The guard lives until this coroutine finishes, so the lock covers the request to the realm and
  // the cache update as well.
  auto guard = co_await runtime->refresh_lock.lock();
  // Another task may have refreshed while this one waited.
  auto current = read_session(*runtime);
  if (!current) co_return current.failure();
  if (still_valid(current.value(), runtime->deps.unix_now())) co_return current.value().access_token;
  // Checked after the expiry test, so a session without a refresh token keeps working until its
  // access token runs out.
  if (!current.value().refresh_token) co_return TokenFailure::make_invalid("session expired (no refresh token)");
  co_return co_await refresh_tokens(runtime, std::move(current.value()), blocking);
}

shell::Task<AccessTokenResult> ensure_access_token(shell::App& app) {
  co_return co_await ensure_access_token(auth_runtime(app), app.blocking_executor());
}

std::string token_error_message(const TokenFailure& failure) {
  if (!failure.transient()) return failure.message;
  log::warn(kTarget, fmt::format("transient token failure (UI: сервер недоступен): {}", failure.message));
  return "Сервер временно недоступен. Попробуйте ещё раз.";
}

void persist_cache_snapshot(AuthRuntime& runtime) {
  std::lock_guard write(runtime.token_store_write_lock);
  // The snapshot is taken under the write lock, so the last persist always
  // writes the newest bundle.
  auto bundle = runtime.cached_bundle();
  // With an empty cache nothing is written and the failure count stays as it was.
  if (!bundle) return;
  auto saved = save_token_bundle(runtime, *bundle);
  if (saved) {
    runtime.persist_failures.store(0);
    return;
  }
  // fetch_add returns the old value, so adding 1 counts this failure too: the first and second in
  // a row give a warning, the third and later an error, until a successful write resets the count.
  const auto count = runtime.persist_failures.fetch_add(1) + 1;
  if (count <= 2) {
    log::warn(kTarget, fmt::format("persist_cache_snapshot: запись keychain не удалась: {}", saved.error()));
  } else {
    log::error(kTarget, fmt::format("persist_cache_snapshot: {} записей keychain подряд не удались, сессия не переживёт перезапуск: {}", count,
                                    saved.error()));
  }
}

shell::Task<Result<net::HttpRequest>> authorized_request(shell::App& app, net::HttpRequest request) {
  auto token = co_await ensure_access_token(app);
  if (!token) {
    const auto& failure = token.failure();
    // The sign-in hint is added only to invalid failures; a transient one passes through
    // token_error_message, which logs the detail and returns the generic text.
    if (!failure.transient()) co_return err("нужен вход в аккаунт для базы знаний: " + failure.message);
    co_return err(token_error_message(failure));
  }
  if (auto secret = app_secret()) request.with_sensitive_header("X-App-Secret", *secret);
  apply_client_headers(request);
  request.with_bearer_auth(token.value());
  co_return request;
}

}  // namespace briva::account
