/*
 * Supplies the session state with its clock, default dependencies and locked token cache. The
 * cache accessors exchange whole copies under the mutex, so a caller never holds a reference into
 * shared state.
 */
#include "account/auth_runtime.hpp"

#include <chrono>

#include "account/backend_config.hpp"

namespace briva::account {

std::uint64_t unix_now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

bool claims_fresh_for(const UserClaimsEntry& entry, std::string_view access_token, std::uint64_t now) {
  constexpr std::uint64_t kFreshSeconds = 600;
  // The subtraction is unsigned, so a `cached_at` ahead of `now` would wrap to a huge age without
  // the test. For an entry cached at 1000, 1599 is still fresh and 1600 is not.
  const std::uint64_t age = now >= entry.cached_at ? now - entry.cached_at : 0;
  return entry.access_token == access_token && age < kFreshSeconds;
}

AuthDeps default_auth_deps() {
  AuthDeps deps;
  deps.credentials = platform::make_credential_store();
  deps.http = net::http_client();
  deps.oidc_base = oidc_base_url();
  return deps;
}

std::optional<TokenBundle> AuthRuntime::cached_bundle() {
  std::lock_guard lock(token_cache_mutex_);
  return token_cache_;
}

void AuthRuntime::set_cached_bundle(std::optional<TokenBundle> bundle) {
  std::lock_guard lock(token_cache_mutex_);
  token_cache_ = std::move(bundle);
}

std::shared_ptr<AuthRuntime> process_auth_runtime() {
  // A local static is initialised once even when several threads make the first call.
  static const std::shared_ptr<AuthRuntime> runtime = std::make_shared<AuthRuntime>(default_auth_deps());
  return runtime;
}

std::shared_ptr<AuthRuntime> auth_runtime(shell::App& app) {
  if (auto managed = app.try_state<AuthRuntime>()) return managed;
  return process_auth_runtime();
}

}  // namespace briva::account
