#pragma once
// Who is signed in, with a valid access token, taken so that an account
// transition (sign-in, re-authentication, sign-out) cannot slip in between:
// the session epoch is compared before and after.
#include <memory>
#include <string>

#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"

namespace briva::account {

struct RecoverySession {
  std::string owner_id;
  std::string access_token;
};

// "session transition in progress" while one runs; the token failure's
// text; session_identity's text; "session changed during recovery" when a
// transition started or ended meanwhile.
shell::Task<Result<RecoverySession>> recovery_session_snapshot(std::shared_ptr<shell::App> app);

}  // namespace briva::account
