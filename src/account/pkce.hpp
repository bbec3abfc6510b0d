#pragma once
// The per-run secrets of a browser sign-in (RFC 7636 and the OAuth state):
// drawn from a cryptographically secure generator, never logged, never
// kept after the run.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace briva::account {

// 96 characters, each drawn uniformly from the 66 unreserved characters
// "A-Z a-z 0-9 - . _ ~".
Result<std::string> make_code_verifier();

// SHA-256 of the verifier's bytes, base64url without padding (43 characters).
std::string code_challenge_s256(std::string_view verifier);

// 32 random bytes, base64url without padding (43 characters).
Result<std::string> make_oauth_state();

}  // namespace briva::account
