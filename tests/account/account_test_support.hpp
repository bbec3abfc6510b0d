#pragma once
// Shared chunks of the account tests: recorded log lines, a settable clock,
// running tasks to completion, ID tokens and sessions of the fake realm, and
// a test app that manages its own session runtime.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "account/auth_runtime.hpp"
#include "fake_credential_store.hpp"
#include "logging/log.hpp"
#include "platform/shell/async.hpp"
#include "support/fake_backend.hpp"
#include "support/log_recorder.hpp"
#include "support/test_shell.hpp"

namespace briva::testing {

class ManualClock {
 public:
  explicit ManualClock(std::uint64_t start) : now_(std::make_shared<std::atomic<std::uint64_t>>(start)) {}
  void set(std::uint64_t seconds) { now_->store(seconds); }
  std::uint64_t now() const { return now_->load(); }
  std::function<std::uint64_t()> source() const {
    return [now = now_] { return now->load(); };
  }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> now_;
};

// Runs the task on the app's runtime and waits for its result.
template <class T>
T run_task(shell::App& app, shell::Task<T> task) {
  auto wrapped = [](shell::Task<T> inner) -> shell::Task<std::optional<T>> { co_return co_await std::move(inner); };
  auto future = boost::asio::co_spawn(app.executor(), wrapped(std::move(task)), boost::asio::use_future);
  return std::move(*future.get());
}

inline void run_task(shell::App& app, shell::Task<void> task) {
  boost::asio::co_spawn(app.executor(), std::move(task), boost::asio::use_future).get();
}

// "header.payload.signature" with the payload as base64url JSON.
std::string make_id_token(const nlohmann::json& payload);

// The fake realm's OpenID Connect base on the fake backend.
std::string realm_base(const test::FakeBackend& backend, const std::string& realm = "brivaneth");

struct RealmSession {
  std::string access_token;
  std::string refresh_token;
  std::optional<std::string> id_token;
  std::uint64_t expires_in = 0;
  std::string issuer;
};
// Mints a session at the fake realm ({sub, claims, expires_in, rotate, id_token}).
RealmSession start_realm_session(const test::FakeBackend& backend, const nlohmann::json& request);

// Revokes every session at the fake realm.
void revoke_realm_sessions(const test::FakeBackend& backend);

// A test app managing an AuthRuntime over a fake credential store, the
// shared HTTP client, the given realm and a manual clock.
struct AccountWorld {
  explicit AccountWorld(std::string oidc_base, std::chrono::milliseconds refresh_timeout = std::chrono::seconds(15),
                        std::uint64_t start_time = 1'700'000'000);

  TempDir dir;
  TestApp test;
  std::shared_ptr<FakeCredentialStore> store = std::make_shared<FakeCredentialStore>();
  ManualClock clock;
  std::shared_ptr<account::AuthRuntime> runtime;

  shell::App& app() { return *test.app; }
};

}  // namespace briva::testing
