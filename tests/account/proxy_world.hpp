#pragma once
// The world of the proxy command tests: a test app signed in at the fake
// realm (or not), the fake backend as backend and account portal, the
// application states the commands read, a credential store that also holds
// recovery keys, and a stand-in for the history subsystem's finalisation.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/meeting_recovery_seam.hpp"
#include "account_test_support.hpp"
#include "history/recovery_registry.hpp"
#include "records/app_state.hpp"
#include "records/command_context.hpp"

namespace briva::testing {

// Tokens go to a FakeCredentialStore; every other service to a map whose
// deletes can be made to fail.
class TwoServiceStore final : public platform::CredentialStore {
 public:
  explicit TwoServiceStore(std::shared_ptr<FakeCredentialStore> tokens) : tokens_(std::move(tokens)) {}
  platform::CredentialResult<std::unique_ptr<platform::CredentialEntry>> open(std::string_view service, std::string_view account) override;

  std::optional<std::string> value(const std::string& service, const std::string& account) const;
  void fail_deletes(std::optional<platform::CredentialError> error);

 private:
  friend class MapEntry;
  std::shared_ptr<FakeCredentialStore> tokens_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::optional<platform::CredentialError> delete_failure_;
};

// Records each finalisation; fails with `failure` when set.
struct FinalizerLog {
  std::mutex mutex;
  std::vector<std::string> meetings;
  std::optional<std::string> failure;
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex);
    return meetings;
  }
};

struct ProxyWorld {
  ProxyWorld();
  ~ProxyWorld();

  // A valid session of the account `sub` in the credential store.
  void sign_in(const std::string& sub = "user-1");
  records::CommandContext context(const std::string& window = "home") const;
  shell::App& app() { return *test.app; }
  // The owner's journal folder under the app's data folder.
  std::filesystem::path journal_folder(const std::string& sub = "user-1");
  std::shared_ptr<history::RecoveryRegistry> registry();
  void set_current_meeting(std::optional<std::string> meeting_id);
  // Manages a finalizer that writes into `finalized`.
  void install_finalizer();

  test::FakeBackend backend;
  TempDir dir;
  TestApp test;
  std::shared_ptr<FakeCredentialStore> tokens = std::make_shared<FakeCredentialStore>();
  std::shared_ptr<TwoServiceStore> store = std::make_shared<TwoServiceStore>(tokens);
  ManualClock clock{1'700'000'000};
  std::shared_ptr<account::AuthRuntime> runtime;
  std::shared_ptr<FinalizerLog> finalized = std::make_shared<FinalizerLog>();
};

// The recorded requests of the backend as (method, url) pairs.
std::vector<std::pair<std::string, std::string>> request_lines(const nlohmann::json& requests);

// A header's value in a recorded request, or nullopt.
std::optional<std::string> recorded_header(const nlohmann::json& request, const std::string& name);

inline constexpr const char* kClientSession = "client-session-7";

}  // namespace briva::testing
