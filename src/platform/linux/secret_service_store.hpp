#pragma once
// The credential store on the freedesktop Secret Service (gnome-keyring and
// others) through libsecret. Entries are items with the attributes
// "service" and "account".
//
// Items go to the default collection when it exists and is unlocked. When it
// is missing or locked, they go to the service's in-memory "session"
// collection instead: nothing reaches the disk and a sign-in lasts until the
// Secret Service ends. No collection is ever created or unlocked here, so no
// password prompt can appear; every call still carries a time limit because
// a Secret Service may prompt on its own.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/credential_store.hpp"

namespace briva::platform {

class SecretServiceStore final : public CredentialStore {
 public:
  struct Options {
    std::chrono::milliseconds call_limit = std::chrono::seconds(5);
  };
  enum class Collection { None, Default, Session };

  explicit SecretServiceStore(Options options);
  ~SecretServiceStore() override;
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  CredentialResult<std::unique_ptr<CredentialEntry>> open(std::string_view service, std::string_view account) override;

  // The labels ("service/account") of every item in the collection in use.
  CredentialResult<std::vector<std::string>> item_labels();
  // Which collection holds the items; None until the first successful open.
  Collection collection_in_use() const;

  // The connection and its lock, shared with the entries, which may outlive
  // the store object. Defined with the implementation.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace briva::platform
