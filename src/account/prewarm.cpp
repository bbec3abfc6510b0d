/*
 * Copies what the request needs out of the auth runtime, spawns it as a background task and
 * returns at once; the task turns each outcome into one debug line.
 */
#include "account/prewarm.hpp"

#include "account/auth_runtime.hpp"
#include "logging/log.hpp"

namespace briva::account {

shell::Task<void> prewarm_auth_task(std::shared_ptr<net::HttpClient> http, std::string oidc_base, std::chrono::milliseconds limit) {
  const auto started = std::chrono::steady_clock::now();
  // Two failures nest here: an empty outer value means the limit ran out, a failed inner one means
  // the request itself failed. Any HTTP status counts as done, so a 401 still logs OK.
  auto outcome = co_await net::timeout_after(limit, http->send(net::http_request(net::HttpMethod::Get, oidc_base + "/userinfo")));
  if (!outcome) {
    log::debug(log::kRoot, "prewarm_auth: timeout 10s (non-fatal)");
    co_return;
  }
  if (!*outcome) {
    log::debug(log::kRoot, "prewarm_auth: request failed (non-fatal)", {{"error", outcome->failure().text()}});
    co_return;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  log::debug(log::kRoot, "prewarm_auth: OK (тёплое соединение к auth-хосту)",
             {{"status", static_cast<std::int64_t>(outcome->value().status)}, {"elapsed_ms", static_cast<std::uint64_t>(elapsed.count())}});
}

void prewarm_auth(shell::App& app) {
  auto runtime = auth_runtime(app);
  shell::spawn(app, prewarm_auth_task(runtime->deps.http, runtime->deps.oidc_base, std::chrono::seconds(10)));
}

}  // namespace briva::account
