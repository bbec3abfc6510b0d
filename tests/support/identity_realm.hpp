#pragma once
// Runs local-stack/identity-realm.mjs (oidc-provider as the identity realm,
// with the web site's sign-in and exchange routes) on 127.0.0.1 for the
// lifetime of this object. Failing to start it throws std::runtime_error,
// which GoogleTest reports as a failure of the test.
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/program_process.hpp"

namespace briva::test {

class IdentityRealm {
 public:
  IdentityRealm();
  ~IdentityRealm();
  IdentityRealm(const IdentityRealm&) = delete;
  IdentityRealm& operator=(const IdentityRealm&) = delete;

  std::uint16_t port() const { return port_; }
  // The web site's base, "http://127.0.0.1:N".
  std::string website_base() const;
  // "http://127.0.0.1:N/realms/brivaneth" and its OpenID Connect base.
  const std::string& issuer() const { return issuer_; }
  const std::string& oidc_base() const { return oidc_base_; }

  // Who the next logins are: "user-a" (the default) or "user-b".
  void login_as(const std::string& account);
  // The next logins end with the user refusing (error=access_denied).
  void deny_logins();
  void reset();
  // Requests the realm and the web site received ({method, path, query,
  // status}); an empty path means all.
  nlohmann::json requests(const std::string& path = {}) const;

  // A refresh at the realm's token endpoint: its status and body.
  HttpReply refresh(const std::string& refresh_token) const;

 private:
  std::unique_ptr<ProgramProcess> process_;
  std::uint16_t port_ = 0;
  std::string issuer_;
  std::string oidc_base_;
};

}  // namespace briva::test
