#pragma once
// Who is signed in: the claims of the ID token (its payload only; the
// signature is not checked) and the account key that keeps each account's
// local data apart.
#include <cstdint>
#include <string>
#include <string_view>

#include "account/auth_runtime.hpp"
#include "account/auth_user.hpp"
#include "account/backend_config.hpp"
#include "base/result.hpp"
#include "platform/shell/app.hpp"

namespace briva::account {

struct IdTokenCheck {
  std::string issuer;  // compared byte for byte
  std::string client_id = std::string(kOAuthClientId);
  std::uint64_t now = 0;  // Unix seconds, for the expiry check
};

// Checks in order: JWT form, base64url payload, JSON, iss, aud, azp, exp
// (only with check_expiry), then reads the claims as AuthUser.
Result<AuthUser> verify_id_token_claims(std::string_view id_token, bool check_expiry, const IdTokenCheck& check);
// With the runtime's realm issuer and clock.
Result<AuthUser> verify_id_token_claims(const AuthRuntime& runtime, std::string_view id_token, bool check_expiry);

// The signed-in account's `sub`: from the stored ID token, else from the
// user-claims cache when it belongs to the stored access token.
Result<std::string> session_identity(AuthRuntime& runtime);
Result<std::string> session_identity(shell::App& app);

}  // namespace briva::account
