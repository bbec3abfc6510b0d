/*
 * Forwards the account deletion calls of the home window to the backend. A fixed table of method
 * and path pairs decides which credentials a call uses and whether it is the start, which alone
 * needs an idempotency key and a recent re-authentication. The request is then sent and its answer
 * parsed. An answer that reports completion triggers the wipe of the owner's local journals before
 * it is returned, so a failed wipe reaches the page as an error instead.
 */
#include "account/account_deletion.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "account/access_token.hpp"
#include "account/auth_runtime.hpp"
#include "account/backend_config.hpp"
#include "account/client_headers.hpp"
#include "account/commands.hpp"
#include "account/fresh_reauthentication.hpp"
#include "account/meeting_recovery_seam.hpp"
#include "account/meetings_proxy.hpp"
#include "account/proxy_answers.hpp"
#include "account/recovery_session.hpp"

namespace briva::account {

namespace {

using shell::Json;

constexpr std::string_view kKeyOnlyForStart = "Idempotency-Key is required only for deletion start";

// Accepts 16 to 128 characters from ASCII letters, digits, '_' and '-'. The ranges are spelled out
// so that the result does not depend on the locale.
bool valid_idempotency_key(std::string_view key) {
  if (key.size() < 16 || key.size() > 128) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Both fields must be the string "completed"; a finished operation with another outcome must not
// trigger the wipe. The is_string tests come before get, which throws on other JSON types.
bool completed(const Json& answer) {
  if (!answer.is_object()) return false;
  auto state = answer.find("state");
  auto outcome = answer.find("outcome");
  return state != answer.end() && state->is_string() && state->get<std::string>() == "completed" && outcome != answer.end() &&
         outcome->is_string() && outcome->get<std::string>() == "completed";
}

}  // namespace

Result<AccountDeletionRoute> check_account_deletion_path(std::string_view method, std::string_view path,
                                                         const std::optional<std::string>& idempotency_key) {
  // The defaults are the recovery session and no start, which is why the status and resume
  // branches below are empty.
  AccountDeletionRoute route;
  if (method == "GET" && path == "/api/account/deletion/preflight") {
    route.credentials = DeletionCredentials::AccessToken;
  } else if (method == "GET" && path == "/api/account/deletion/status") {
  } else if (method == "POST" && path == "/api/account/deletion/start") {
    route.start = true;
  } else if (method == "POST" && path == "/api/account/deletion/resume") {
  } else {
    return err(fmt::format("account deletion path not allowed: {} {}", method, path));
  }
  if (route.start) {
    if (!idempotency_key) return err(std::string(kKeyOnlyForStart));
    if (!valid_idempotency_key(*idempotency_key)) return err("invalid Idempotency-Key");
  } else if (idempotency_key) {
    // A key on any other route is refused rather than ignored.
    return err(std::string(kKeyOnlyForStart));
  }
  return route;
}

Result<std::string> take_fresh_reauthentication_token(std::uint64_t now) {
  auto proof = take_fresh_reauthentication();
  if (!proof) return err("fresh reauthentication required");
  // The subtraction is unsigned, so a proof dated after `now` would wrap to a huge age without
  // this clamp. A proof obtained at 1000 passes at 1300 (age 300) and fails at 1301.
  const std::uint64_t age = proof->obtained_at > now ? 0 : now - proof->obtained_at;
  if (age > kFreshReauthenticationSecs) return err("fresh reauthentication required");
  return proof->id_token;
}

shell::Task<records::JsonResult> account_deletion_api_request(records::CommandContext ctx, std::string method, std::string path, Json body,
                                                               std::optional<std::string> idempotency_key) {
  if (ctx.window_label != "home") co_return err("unauthorized: home window only");
  auto routed = check_account_deletion_path(method, path, idempotency_key);
  if (!routed) co_return err(routed.error());
  const auto route = routed.value();
  auto& app = *ctx.app;

  std::string access_token;
  // Filled only on the recovery session branch; it names whose local data is wiped at the end.
  std::optional<std::string> owner;
  if (route.credentials == DeletionCredentials::AccessToken) {
    auto token = co_await ensure_access_token(app);
    if (!token) co_return err(token_error_message(token.failure()));
    access_token = token.value();
  } else {
    auto session = co_await recovery_session_snapshot(ctx.app);
    if (!session) co_return err(session.error());
    access_token = session->access_token;
    owner = session->owner_id;
  }

  auto runtime = auth_runtime(app);
  auto request = net::http_request(method == "GET" ? net::HttpMethod::Get : net::HttpMethod::Post, backend_url(backend_base_url(), path));
  request.with_bearer_auth(access_token);
  apply_client_headers(request);
  if (idempotency_key) request.with_header_value("Idempotency-Key", *idempotency_key);
  if (route.start) {
    // Taken only once the credentials are in hand, so a failure to get them does not use up the
    // proof. From here on it is spent even if the request fails, and another start needs a new
    // re-authentication.
    auto proof = take_fresh_reauthentication_token(runtime->deps.unix_now());
    if (!proof) co_return err(proof.error());
    request.with_sensitive_header("X-Deletion-Reauth-Token", proof.value());
  }
  if (!body.is_null()) request.set_json_request_body(body);

  auto sent = co_await runtime->deps.http->send(std::move(request));
  if (!sent) co_return err(network_failure(sent.failure()));
  const auto& response = sent.value();
  if (!response.success()) co_return err(http_status_failure(response));
  auto bytes = net::read_body_bytes(response);
  if (!bytes) co_return err("read body: " + bytes.error());
  // An empty body becomes JSON null, which completed() rejects, so it is returned without a wipe.
  Json answer = nullptr;
  if (!bytes->empty()) {
    auto parsed = parse_json_text(*bytes);
    if (!parsed) co_return err(parsed.error());
    answer = std::move(parsed.value());
  }

  if (completed(answer)) {
    // The preflight route has no owner, so a completed answer there ends in this error instead of
    // a wipe for an unknown account.
    if (!owner) co_return err("account deletion owner unavailable");
    std::string owner_id = *owner;
    auto cleared = co_await wipe_account_journals(ctx.app, std::move(owner_id));
    if (!cleared) co_return err(std::string(kLocalDataNotClearedText));
  }
  co_return answer;
}

}  // namespace briva::account
