#pragma once
// The signed-in user's claims, as the ID token or the userinfo endpoint
// gives them.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace briva::account {

struct AuthUser {
  std::string sub;  // the account key
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<bool> email_verified;
  std::optional<std::string> preferred_username;
  std::optional<std::string> picture;
  bool operator==(const AuthUser&) const = default;
};

// Read by member name: `sub` must be a string; the others may be missing or
// null and otherwise must have their type; other members are ignored.
Result<AuthUser> auth_user_from_json(const nlohmann::json& json);

// All six members in order, a missing one as null.
nlohmann::ordered_json auth_user_to_json(const AuthUser& user);

}  // namespace briva::account
