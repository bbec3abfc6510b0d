/*
 * Converts a TokenBundle to and from the JSON kept in the credential store, and builds one from a
 * token endpoint's answer. The two parsers differ in strictness: stored text with a wrongly typed
 * optional member is rejected whole, while in an answer such a member is dropped or defaulted.
 */
#include "account/token_bundle.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/json_shape.hpp"

namespace briva::account {

namespace {

constexpr std::uint64_t kDefaultExpiresIn = 300;

// Sets `broken` for a value that is neither null nor a string and does not clear it, so one flag
// can serve several calls and be checked once after them.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* key, bool& broken) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    broken = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

Result<std::string> stored_bundle_json(const TokenBundle& bundle) {
  // ordered_json keeps the order of insertion; plain json would sort the members by name.
  nlohmann::ordered_json json;
  json["access_token"] = bundle.access_token;
  json["refresh_token"] = bundle.refresh_token ? nlohmann::ordered_json(*bundle.refresh_token) : nlohmann::ordered_json(nullptr);
  json["expires_at"] = bundle.expires_at;
  json["id_token"] = bundle.id_token ? nlohmann::ordered_json(*bundle.id_token) : nlohmann::ordered_json(nullptr);
  // dump() throws on text that is not valid UTF-8.
  try {
    return json.dump();
  } catch (const nlohmann::json::exception& e) {
    return err(e.what());
  }
}

std::optional<TokenBundle> parse_stored_bundle(std::string_view text) {
  // Checked before parsing, so that too deeply nested text does not reach the parser.
  if (!json_depth_within(text)) return std::nullopt;
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto access = json.find("access_token");
  auto expires = json.find("expires_at");
  if (access == json.end() || !access->is_string()) return std::nullopt;
  // Refuses a negative number or a fraction: -5 and 3600.0 both make the bundle unreadable.
  if (expires == json.end() || !expires->is_number_unsigned()) return std::nullopt;
  bool broken = false;
  TokenBundle bundle;
  bundle.access_token = access->get<std::string>();
  bundle.expires_at = expires->get<std::uint64_t>();
  bundle.refresh_token = optional_text(json, "refresh_token", broken);
  bundle.id_token = optional_text(json, "id_token", broken);
  if (broken) return std::nullopt;
  return bundle;
}

Result<TokenBundle> parse_token_response(std::string_view body, std::uint64_t now) {
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return err(std::string("token JSON: ") + e.what());
  }
  // Gives null for a body that is not an object, so `[]` ends as "missing access_token" instead of
  // throwing.
  auto member = [&](const char* key) -> const nlohmann::json* {
    if (!json.is_object()) return nullptr;
    auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
  };
  const auto* access = member("access_token");
  if (access == nullptr || !access->is_string()) return err("missing access_token");
  TokenBundle bundle;
  bundle.access_token = access->get<std::string>();
  if (const auto* refresh = member("refresh_token"); refresh && refresh->is_string()) bundle.refresh_token = refresh->get<std::string>();
  std::uint64_t expires_in = kDefaultExpiresIn;
  if (const auto* value = member("expires_in"); value && value->is_number_unsigned()) expires_in = value->get<std::uint64_t>();
  // Saturates instead of wrapping. With now = 1000, an expires_in of 300 gives 1300, while
  // UINT64_MAX gives UINT64_MAX; a wrapped sum would look long expired.
  bundle.expires_at = expires_in > UINT64_MAX - now ? UINT64_MAX : now + expires_in;
  if (const auto* id = member("id_token"); id && id->is_string() && !id->get<std::string>().empty()) bundle.id_token = id->get<std::string>();
  return bundle;
}

}  // namespace briva::account
