#pragma once
// Who is signed in, with a valid access token, taken so that an account
// transition (sign-in, re-authentication, sign-out) cannot slip in between:
// the session epoch is compared before and after.
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"

namespace briva::account {

struct RecoverySession {
  std::string owner_id;
  std::string access_token;
  std::uint64_t session_epoch = 0;
};

// "session transition in progress" while one runs; the token failure's
// text; session_identity's text; "session changed during recovery" when a
// transition started or ended meanwhile.
shell::Task<Result<RecoverySession>> recovery_session_snapshot(std::shared_ptr<shell::App> app);

struct RecoveryOwner {
  std::string owner_id;
  std::uint64_t session_epoch = 0;
};
// Who is signed in, without a token: "recovery session unavailable" while a
// transition runs, session_identity's text, or "recovery session changed"
// when one started or ended meanwhile. Blocking.
Result<RecoveryOwner> recovery_owner_snapshot(shell::App& app);

// The account session still is the snapshot's: no transition running, the
// same epoch, and session_identity names the same owner.
shell::Task<bool> recovery_session_matches(std::shared_ptr<shell::App> app, std::string owner_id, std::uint64_t session_epoch);

}  // namespace briva::account
