#pragma once
// The process-wide state of the signed-in session and what it reaches: the
// credential store, the shared HTTP client, the identity realm and a clock.
//
// Locks, always taken in this order when they nest: refresh_lock (for
// tasks; also held by sign-in and sign-out), token_store_write_lock,
// token_cache. The user-claims lock is a leaf. The two caches are held only
// to copy in or out, never across a wait or a store access.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/auth_user.hpp"
#include "account/token_bundle.hpp"
#include "base/async_mutex.hpp"
#include "net/http_client.hpp"
#include "platform/credential_store.hpp"
#include "platform/shell/app.hpp"

namespace briva::account {

// Whole seconds since 1970 from the system clock; 0 before 1970.
std::uint64_t unix_now_secs();

struct AuthDeps {
  std::shared_ptr<platform::CredentialStore> credentials;
  std::shared_ptr<net::HttpClient> http;
  std::string oidc_base;  // endpoints: + "/token", "/userinfo"
  std::function<std::uint64_t()> unix_now = unix_now_secs;
  std::chrono::milliseconds refresh_timeout = std::chrono::seconds(15);
};

// The Secret Service, the shared client, oidc_base_url() and the system clock.
AuthDeps default_auth_deps();

struct UserClaimsEntry {
  AuthUser user;
  std::string access_token;  // the token these claims belong to
  std::uint64_t cached_at = 0;
};

// Fresh for `access_token` at `now`: the same token byte for byte, stored
// less than 600 s ago (a clock that went back counts as 0 s).
bool claims_fresh_for(const UserClaimsEntry& entry, std::string_view access_token, std::uint64_t now);

struct AuthRuntime {
  explicit AuthRuntime(AuthDeps dependencies) : deps(std::move(dependencies)) {}
  AuthRuntime(const AuthRuntime&) = delete;
  AuthRuntime& operator=(const AuthRuntime&) = delete;

  const AuthDeps deps;

  AsyncMutex refresh_lock;
  std::mutex token_store_write_lock;
  std::atomic<std::uint32_t> persist_failures{0};

  std::optional<TokenBundle> cached_bundle();
  void set_cached_bundle(std::optional<TokenBundle> bundle);

  std::unique_lock<std::mutex> lock_user_claims_cache() { return std::unique_lock(user_claims_mutex_); }
  std::optional<UserClaimsEntry> user_claims_cache;  // under lock_user_claims_cache

 private:
  std::mutex token_cache_mutex_;
  std::optional<TokenBundle> token_cache_;
  std::mutex user_claims_mutex_;
};

// The runtime of the process, built on first use from default_auth_deps().
std::shared_ptr<AuthRuntime> process_auth_runtime();

// The runtime the app manages when there is one (tests manage their own),
// else the process's.
std::shared_ptr<AuthRuntime> auth_runtime(shell::App& app);

}  // namespace briva::account
