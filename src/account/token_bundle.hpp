#pragma once
// The signed-in session: the OpenID Connect tokens the identity realm issued.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace briva::account {

struct TokenBundle {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::uint64_t expires_at = 0;  // Unix seconds
  std::optional<std::string> id_token;
  bool operator==(const TokenBundle&) const = default;
};

// Compact JSON, members in the order access_token, refresh_token,
// expires_at, id_token; an absent one as null. Fails for text that is not
// valid UTF-8.
Result<std::string> stored_bundle_json(const TokenBundle& bundle);

// access_token (string) and expires_at (unsigned integer) are required;
// the optional members may be null or missing; unknown members are ignored.
std::optional<TokenBundle> parse_stored_bundle(std::string_view json);

// A token endpoint's answer as a bundle expiring `now` + expires_in: a string
// access_token is required (else "missing access_token"); refresh_token is
// kept when it is a string; expires_in counts when it is a non-negative
// integer, else 300; id_token only when it is a non-empty string.
Result<TokenBundle> parse_token_response(std::string_view body, std::uint64_t now);

}  // namespace briva::account
