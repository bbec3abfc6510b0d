#pragma once
// An in-memory credential store whose operations can be made to fail, one
// entry and one step at a time, for the failure tables of the token store.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/credential_store.hpp"

namespace briva::testing {

class FakeCredentialStore final : public platform::CredentialStore, public std::enable_shared_from_this<FakeCredentialStore> {
 public:
  enum class Op { Open, Get, Set, Delete };

  // Makes `op` on the entry fail with `error`, `times` times (0: always),
  // after letting the first `skip` such calls pass.
  void fail(const std::string& account, Op op, platform::CredentialError error, int times = 0, int skip = 0);
  void put(const std::string& account, const std::string& value);
  std::optional<std::string> value(const std::string& account) const;
  // account -> value, for the token service.
  std::map<std::string, std::string> entries() const;
  // "open kc-tokens", "set kc-tokens-0", … in order.
  std::vector<std::string> calls() const;
  void clear_calls();

  platform::CredentialResult<std::unique_ptr<platform::CredentialEntry>> open(std::string_view service, std::string_view account) override;

 private:
  friend class FakeEntry;
  struct Rule {
    std::string account;
    Op op;
    platform::CredentialError error;
    int remaining;  // 0: unlimited
    int skip;
  };
  std::optional<platform::CredentialError> check(const std::string& account, Op op, const char* verb);

  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  std::vector<Rule> rules_;
  std::vector<std::string> calls_;
};

}  // namespace briva::testing
