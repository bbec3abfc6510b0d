#pragma once
// The session in the credential store: the bundle's JSON cut into parts of
// at most 1,000 Unicode scalar values (service "briva-assistant", accounts
// "kc-tokens-0" … "kc-tokens-63"), with the number of parts under
// "kc-tokens". The counter reads "0" while a save is under way, so a save
// that stops midway reads as signed out, never as a mixture of two bundles.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/auth_runtime.hpp"
#include "account/token_bundle.hpp"
#include "base/result.hpp"
#include "platform/credential_store.hpp"

namespace briva::account {

inline constexpr std::string_view kTokenService = "briva-assistant";
inline constexpr std::string_view kTokenCounterAccount = "kc-tokens";
inline constexpr std::size_t kMaxTokenParts = 64;
inline constexpr std::size_t kTokenPartScalars = 1000;

// "kc-tokens-<index>".
std::string token_part_account(std::size_t index);

// The counter as trimmed decimal text with an optional leading "+"; none
// when it does not parse.
std::optional<std::uint64_t> parse_token_counter(std::string_view text);

// The stored bundle; none when signed out (no counter, a counter that does
// not parse or exceeds 64, a missing part, JSON that does not parse).
Result<std::optional<TokenBundle>> read_stored_bundle(platform::CredentialStore& store);
// Writes the bundle and removes parts left from a longer earlier one.
Status write_stored_bundle(platform::CredentialStore& store, const TokenBundle& bundle);
// Removes the counter and every part, going on past gaps so that no
// fragment of a token stays behind.
Status erase_stored_bundle(platform::CredentialStore& store);

// With the in-memory copy: a cached bundle when there is one, else the
// store's (which then fills the cache). Blocking.
Result<std::optional<TokenBundle>> load_token_bundle(AuthRuntime& runtime);
// Writes the store only; the caller holds token_store_write_lock and
// updates the cache. Blocking.
Status save_token_bundle(AuthRuntime& runtime, const TokenBundle& bundle);
// Empties the token and user-claims caches, then erases the store under
// token_store_write_lock. Blocking.
Status clear_stored_session(AuthRuntime& runtime);

}  // namespace briva::account
