#pragma once
// Account deletion as the backend runs it: a saved operation in several
// steps that the home window checks beforehand (preflight), starts exactly
// once after a fresh re-authentication (an idempotency key), follows and
// resumes. When the backend reports it completed, the account's local
// meeting-recovery data is wiped before the answer reaches the page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace briva::account {

// How old a re-authentication may be when the deletion starts.
inline constexpr std::uint64_t kFreshReauthenticationSecs = 300;

enum class DeletionCredentials { AccessToken, RecoverySession };

struct AccountDeletionRoute {
  DeletionCredentials credentials = DeletionCredentials::RecoverySession;
  bool start = false;
};

// The table of allowed (method, path) pairs and their key rule:
// "account deletion path not allowed: {} {}", "Idempotency-Key is required
// only for deletion start", "invalid Idempotency-Key".
Result<AccountDeletionRoute> check_account_deletion_path(std::string_view method, std::string_view path,
                                                         const std::optional<std::string>& idempotency_key);

// The proof is taken out of the slot (whatever follows) and must be at most
// 300 s old at `now` (a time in the future counts as 0 s): its ID token, or
// "fresh reauthentication required".
Result<std::string> take_fresh_reauthentication_token(std::uint64_t now);

}  // namespace briva::account
