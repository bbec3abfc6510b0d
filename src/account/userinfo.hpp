#pragma once
// The identity realm's userinfo endpoint: the claims that belong to an
// access token.
#include <string>

#include "account/auth_runtime.hpp"
#include "account/auth_user.hpp"
#include "base/outcome.hpp"
#include "platform/shell/async.hpp"

namespace briva::account {

struct UserinfoFailure {
  std::string text;
  // A network failure, a time-out or HTTP 408, 429 or 5xx: the token may
  // well be good, so nothing that depends on it is thrown away.
  bool transient = false;
};

// GET oidc_base + "/userinfo" with the bearer token and no other header.
// Texts: "userinfo request: …", "userinfo body: …", "userinfo 401
// Unauthorized: <body>", "userinfo parse: …".
shell::Task<Outcome<AuthUser, UserinfoFailure>> fetch_userinfo(std::shared_ptr<AuthRuntime> runtime, std::string access_token);

}  // namespace briva::account
