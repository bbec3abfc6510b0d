/*
 * Converts the user's claims between JSON and AuthUser. Reading stops at a bad `sub` before it
 * looks at the optional claims, and writing spells out absent claims as null, which the reader
 * takes as absent again.
 */
#include "account/auth_user.hpp"

#include <fmt/format.h>

namespace briva::account {

namespace {

// A missing or null member succeeds and leaves `out` untouched, so it stays empty in a new
// AuthUser.
template <class T>
Status read_optional(const nlohmann::json& json, const char* key, std::optional<T>& out) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return {};
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return err(fmt::format("invalid type for `{}`, expected a boolean", key));
  } else {
    if (!it->is_string()) return err(fmt::format("invalid type for `{}`, expected a string", key));
  }
  out = it->get<T>();
  return {};
}

}  // namespace

Result<AuthUser> auth_user_from_json(const nlohmann::json& json) {
  if (!json.is_object()) return err("invalid type, expected a JSON object");
  auto sub = json.find("sub");
  if (sub == json.end() || sub->is_null()) return err("missing field `sub`");
  if (!sub->is_string()) return err("invalid type for `sub`, expected a string");
  AuthUser user;
  user.sub = sub->get<std::string>();
  // The list is built in full, left to right, before the loop starts. All five claims are
  // therefore read, and the first failure in this order is reported: if `name` and `picture` both
  // have a wrong type, the error names `name`.
  for (auto status : {read_optional(json, "name", user.name), read_optional(json, "email", user.email),
                      read_optional(json, "email_verified", user.email_verified),
                      read_optional(json, "preferred_username", user.preferred_username), read_optional(json, "picture", user.picture)}) {
    if (!status) return err(status.error());
  }
  return user;
}

nlohmann::ordered_json auth_user_to_json(const AuthUser& user) {
  auto optional = [](const auto& value) { return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr); };
  // ordered_json keeps insertion order, so the assignments below fix the order of the members.
  nlohmann::ordered_json json;
  json["sub"] = user.sub;
  json["name"] = optional(user.name);
  json["email"] = optional(user.email);
  json["email_verified"] = optional(user.email_verified);
  json["preferred_username"] = optional(user.preferred_username);
  json["picture"] = optional(user.picture);
  return json;
}

}  // namespace briva::account
