/*
 * Keeps credentials in a map under a mutex and hands out per-account handles that read, write and
 * erase them. Opening a handle and each operation on it first pass through check, which logs the
 * call and may return a planned failure before the map is touched. The direct accessors skip
 * check, so setting up or inspecting the store neither uses up a rule nor shows in the log.
 */
#include "fake_credential_store.hpp"

namespace briva::testing {

using platform::CredentialDone;
using platform::CredentialError;
using platform::CredentialResult;
using platform::CredentialStatus;

// Holds the account name but no secret, so two handles on one account see the same value. The
// shared pointer keeps the store alive as long as the handle.
class FakeEntry final : public platform::CredentialEntry {
 public:
  FakeEntry(std::shared_ptr<FakeCredentialStore> store, std::string account) : store_(std::move(store)), account_(std::move(account)) {}

  CredentialResult<std::string> get_password() override {
    if (auto failure = store_->check(account_, FakeCredentialStore::Op::Get, "get")) return *failure;
    // Locked only after check has returned, because check takes the same non-recursive mutex.
    std::lock_guard lock(store_->mutex_);
    auto it = store_->entries_.find(account_);
    if (it == store_->entries_.end()) return CredentialError::missing("no entry");
    return it->second;
  }
  CredentialStatus set_password(std::string_view secret) override {
    if (auto failure = store_->check(account_, FakeCredentialStore::Op::Set, "set")) return *failure;
    std::lock_guard lock(store_->mutex_);
    store_->entries_[account_] = std::string(secret);
    return CredentialDone{};
  }
  CredentialStatus delete_credential() override {
    if (auto failure = store_->check(account_, FakeCredentialStore::Op::Delete, "delete")) return *failure;
    std::lock_guard lock(store_->mutex_);
    if (store_->entries_.erase(account_) == 0) return CredentialError::missing("no entry");
    return CredentialDone{};
  }

 private:
  std::shared_ptr<FakeCredentialStore> store_;
  std::string account_;
};

void FakeCredentialStore::fail(const std::string& account, Op op, CredentialError error, int times, int skip) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{account, op, std::move(error), times, skip});
}

void FakeCredentialStore::put(const std::string& account, const std::string& value) {
  std::lock_guard lock(mutex_);
  entries_[account] = value;
}

std::optional<std::string> FakeCredentialStore::value(const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(account);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> FakeCredentialStore::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> FakeCredentialStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeCredentialStore::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// The call is logged first, so failed calls appear too. With skip 1 and times 2, the first call
// passes, the second and third fail, and the fourth passes because the rule is gone.
std::optional<CredentialError> FakeCredentialStore::check(const std::string& account, Op op, const char* verb) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::string(verb) + " " + account);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (it->account != account || it->op != op) continue;
    // A rule still skipping does not end the search; a later rule may fail this same call.
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    // Copied out before the erase below destroys the rule.
    auto error = it->error;
    if (it->remaining > 0 && --it->remaining == 0) rules_.erase(it);
    return error;
  }
  return std::nullopt;
}

CredentialResult<std::unique_ptr<platform::CredentialEntry>> FakeCredentialStore::open(std::string_view service, std::string_view account) {
  const std::string name(account);
  if (service != "briva-assistant") return CredentialError::other("unexpected service " + std::string(service));
  if (auto failure = check(name, Op::Open, "open")) return *failure;
  // shared_from_this needs the store to be owned by a shared_ptr. An absent entry still opens;
  // only get and delete report it missing.
  return std::unique_ptr<platform::CredentialEntry>(std::make_unique<FakeEntry>(shared_from_this(), name));
}

}  // namespace briva::testing
