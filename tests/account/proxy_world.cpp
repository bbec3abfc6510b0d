/*
 * Wires an app to a scripted backend, a manual clock and in-memory credentials, and offers helpers
 * to sign in and to look at what the commands did. The constructor registers the states with the
 * app; sign_in and install_finalizer are separate steps that a test takes when it needs them.
 * Tokens and other secrets take different branches in TwoServiceStore::open, and the non-token
 * ones share one mutex-guarded map. The backend's address reaches the code both through AuthDeps
 * and through environment variables.
 */
#include "account/meeting_recovery_seam.hpp"
#include "history/capture_drain.hpp"
#include "history/local_meeting_data.hpp"
#include "proxy_world.hpp"

#include <cstdlib>

#include "account/backend_config.hpp"
#include "account/token_store.hpp"
#include "history/app_recovery_registry.hpp"
#include "history/recovery_key.hpp"

namespace briva::testing {

// A handle on one (service, account) key that holds no secret itself. Each call locks the store
// and looks in its map, so two handles on the same key see each other's writes. The store is held
// by plain reference and must outlive its handles.
class MapEntry final : public platform::CredentialEntry {
 public:
  MapEntry(TwoServiceStore& store, std::pair<std::string, std::string> key) : store_(store), key_(std::move(key)) {}
  platform::CredentialResult<std::string> get_password() override {
    std::lock_guard lock(store_.mutex_);
    auto it = store_.entries_.find(key_);
    if (it == store_.entries_.end()) return platform::CredentialError::missing("no entry");
    return it->second;
  }
  platform::CredentialStatus set_password(std::string_view secret) override {
    std::lock_guard lock(store_.mutex_);
    store_.entries_[key_] = std::string(secret);
    return platform::CredentialDone{};
  }
  platform::CredentialStatus delete_credential() override {
    std::lock_guard lock(store_.mutex_);
    // The injected failure comes before the erase, so the entry stays in the map and value() still
    // finds it.
    if (store_.delete_failure_) return *store_.delete_failure_;
    if (store_.entries_.erase(key_) == 0) return platform::CredentialError::missing("no entry");
    return platform::CredentialDone{};
  }

 private:
  TwoServiceStore& store_;
  std::pair<std::string, std::string> key_;
};

platform::CredentialResult<std::unique_ptr<platform::CredentialEntry>> TwoServiceStore::open(std::string_view service, std::string_view account) {
  if (service == "briva-assistant") return tokens_->open(service, account);
  // Opening never fails for an absent key and doesn't create one; absence shows at get_password or
  // delete_credential.
  return std::unique_ptr<platform::CredentialEntry>(std::make_unique<MapEntry>(*this, std::make_pair(std::string(service), std::string(account))));
}

std::optional<std::string> TwoServiceStore::value(const std::string& service, const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({service, account});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// The failure applies to every later delete of a map entry until it is replaced; nullopt brings
// normal deletes back. Token entries are not affected.
void TwoServiceStore::fail_deletes(std::optional<platform::CredentialError> error) {
  std::lock_guard lock(mutex_);
  delete_failure_ = std::move(error);
}

namespace {

// The parameters are taken by value so that they live in the coroutine frame. For id "m1" the log
// line is "m1 finish strict" when finish is true and the mode isn't BestEffort, and plain "m1"
// when neither holds.
shell::Task<Status> record_finalization(std::shared_ptr<FinalizerLog> log, std::string meeting_id, bool finish, account::FinalizeMode mode) {
  std::optional<std::string> failure;
  {
    // The call is logged even when it is about to fail. The failure is copied out so that the
    // mutex is free before the coroutine returns.
    std::lock_guard lock(log->mutex);
    log->meetings.push_back(meeting_id + (finish ? " finish" : "") + (mode != account::FinalizeMode::BestEffort ? " strict" : ""));
    failure = log->failure;
  }
  if (failure) co_return err(*failure);
  co_return Status{};
}

}  // namespace

// test is built from dir.path(), so dir has to stay declared before test in the struct.
ProxyWorld::ProxyWorld() : test(make_test_app(dir.path(), {})) {
  account::AuthDeps deps;
  deps.credentials = store;
  deps.http = net::http_client();
  deps.oidc_base = realm_base(backend);
  // sign_in counts expiry from this same clock, so a session's validity doesn't depend on real
  // time.
  deps.unix_now = clock.source();
  runtime = std::make_shared<account::AuthRuntime>(std::move(deps));
  app().manage(runtime);
  ::setenv("BRIVA_ASSISTANT_BACKEND_URL", (backend.base_url() + "/").c_str(), 1);
  ::setenv("BRIVA_SP_API_BASE", backend.base_url().c_str(), 1);
  ::setenv("BRIVA_ASSISTANT_APP_SECRET", "proxy-test-secret", 1);
  app().manage(std::make_shared<records::AppState>());
  app().manage(std::make_shared<account::MeetingJournalServices>(
      account::MeetingJournalServices{history::await_capture_drain, history::clear_local_meeting_data}));
  app().manage(std::make_shared<records::ClientSessionId>(records::ClientSessionId{kClientSession}));
}

// The variables belong to the whole process and are removed, not restored. Two worlds must not be
// alive at once, or the first to go would clear them for the other.
ProxyWorld::~ProxyWorld() {
  ::unsetenv("BRIVA_ASSISTANT_BACKEND_URL");
  ::unsetenv("BRIVA_SP_API_BASE");
  ::unsetenv("BRIVA_ASSISTANT_APP_SECRET");
}

// Writes straight to tokens, the store that TwoServiceStore::open uses for "briva-assistant". The
// issuer is derived from the runtime's own realm base, so the ID token's iss matches it. With the
// clock at 1'700'000'000 the session expires at 1'700'003'600.
void ProxyWorld::sign_in(const std::string& sub) {
  const auto issuer = account::identity_issuer(runtime->deps.oidc_base);
  account::TokenBundle bundle;
  bundle.access_token = "access-" + sub;
  bundle.refresh_token = "refresh-" + sub;
  bundle.expires_at = clock.now() + 3600;
  bundle.id_token = make_id_token({{"iss", issuer}, {"aud", std::string(account::kOAuthClientId)}, {"sub", sub}});
  if (!account::write_stored_bundle(*tokens, bundle)) throw std::runtime_error("session not stored");
  // Drops the bundle in memory, so a second sign_in isn't hidden by the previous account's tokens.
  runtime->set_cached_bundle(std::nullopt);
}

records::CommandContext ProxyWorld::context(const std::string& window) const { return records::CommandContext{test.app, window, "test"}; }

std::shared_ptr<history::RecoveryRegistry> ProxyWorld::registry() { return history::recovery_registry(app()); }

void ProxyWorld::set_current_meeting(std::optional<std::string> meeting_id) {
  app().try_state<records::AppState>()->lock()->current_meeting_id = std::move(meeting_id);
}

void ProxyWorld::install_finalizer() {
  // The lambda captures its own shared_ptr instead of this, so a finalisation still running keeps
  // the log alive.
  auto log = finalized;
  account::MeetingRecoveryFinalizer finalizer;
  finalizer.run = [log](std::shared_ptr<shell::App>, std::string meeting_id, bool finish, account::FinalizeMode mode) {
    return record_finalization(log, std::move(meeting_id), finish, mode);
  };
  app().manage(std::make_shared<account::MeetingRecoveryFinalizer>(std::move(finalizer)));
}

// Only computes the path; each account has its own folder, named by the hash of its sub.
std::filesystem::path ProxyWorld::journal_folder(const std::string& sub) {
  return dir.path() / "data" / "meeting-recovery-v1" / history::recovery_owner_hash(sub);
}

std::vector<std::pair<std::string, std::string>> request_lines(const nlohmann::json& requests) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& request : requests) lines.emplace_back(request["method"].get<std::string>(), request["url"].get<std::string>());
  return lines;
}

std::optional<std::string> recorded_header(const nlohmann::json& request, const std::string& name) {
  const auto& headers = request["headers"];
  // This check has to come first: operator[] on a const json object is undefined for a missing
  // key.
  if (!headers.contains(name)) return std::nullopt;
  return headers[name].get<std::string>();
}

}  // namespace briva::testing
