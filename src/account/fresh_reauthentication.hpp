#pragma once
// Proof of the last successful re-authentication, for the flows that must
// see the user sign in again just before they act (account deletion). A
// process-wide slot behind its own mutex, held for copy-in and copy-out
// only; never written to disk. Only a successful re-authentication fills
// it; sign-in, re-authentication and sign-out empty it.
#include <cstdint>
#include <optional>
#include <string>

namespace briva::account {

struct FreshReauthentication {
  std::string id_token;
  std::uint64_t obtained_at = 0;  // Unix seconds when the slot was filled
};

void clear_fresh_reauthentication();
void fill_fresh_reauthentication(FreshReauthentication value);
// A copy; the slot keeps its value.
std::optional<FreshReauthentication> peek_fresh_reauthentication();
// The value, leaving the slot empty (a proof is used once).
std::optional<FreshReauthentication> take_fresh_reauthentication();

}  // namespace briva::account
