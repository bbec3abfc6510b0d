/*
 * Reads the user out of an ID token's payload and derives from it the key of the signed-in
 * account. The token is decoded, parsed and compared with the expected issuer and client before
 * auth_user_from_json turns the claims into a user. session_identity applies this to the stored
 * token bundle and turns to the shared claims cache only when the bundle has no ID token.
 */
#include "account/identity.hpp"

#include <nlohmann/json.hpp>

#include "account/token_store.hpp"
#include "base/base64.hpp"
#include "base/json_shape.hpp"

namespace briva::account {

Result<AuthUser> verify_id_token_claims(std::string_view id_token, bool check_expiry, const IdTokenCheck& check) {
  const auto first_dot = id_token.find('.');
  if (first_dot == std::string_view::npos) return err("id_token: не JWT-формат");
  auto segment = id_token.substr(first_dot + 1);
  // Keeps the part between the first two dots: "h.p.s" gives "p".
  if (auto second_dot = segment.find('.'); second_dot != std::string_view::npos) segment = segment.substr(0, second_dot);

  auto payload = decode_base64url_no_pad(segment);
  if (!payload) return err("id_token base64: " + payload.error());
  // Comes before the parser, so a deeply nested payload is refused before a tree is built from it.
  if (!json_depth_within(*payload)) return err("id_token JSON: nested too deeply");
  nlohmann::json claims;
  try {
    claims = nlohmann::json::parse(*payload);
  } catch (const nlohmann::json::exception& e) {
    return err(std::string("id_token JSON: ") + e.what());
  }

  // Null for a missing key and for claims that are not an object, so a payload such as [1] ends in
  // the iss error instead of an exception.
  auto member = [&](const char* key) -> const nlohmann::json* {
    if (!claims.is_object()) return nullptr;
    auto it = claims.find(key);
    return it == claims.end() ? nullptr : &*it;
  };
  const auto* iss = member("iss");
  if (iss == nullptr || !iss->is_string() || iss->get<std::string>() != check.issuer) return err("id_token iss mismatch");

  const auto* aud = member("aud");
  // aud may be one string or an array; in an array one matching element is enough, and elements of
  // other types are passed over.
  bool audience = false;
  if (aud != nullptr && aud->is_string()) {
    audience = aud->get<std::string>() == check.client_id;
  } else if (aud != nullptr && aud->is_array()) {
    for (const auto& element : *aud)
      if (element.is_string() && element.get<std::string>() == check.client_id) audience = true;
  }
  if (!audience) return err("id_token aud mismatch");

  if (const auto* azp = member("azp"); azp != nullptr && azp->is_string() && azp->get<std::string>() != check.client_id)
    return err("id_token azp mismatch");

  if (check_expiry) {
    const auto* exp = member("exp");
    // A token is expired from the very second in exp: with exp 1000 it passes at 999 and fails at
    // 1000. A missing, negative or fractional exp counts as expired.
    if (exp == nullptr || !exp->is_number_unsigned() || exp->get<std::uint64_t>() <= check.now) return err("id_token expired");
  }

  auto user = auth_user_from_json(claims);
  if (!user) return err("id_token claims incomplete");
  return user;
}

Result<AuthUser> verify_id_token_claims(const AuthRuntime& runtime, std::string_view id_token, bool check_expiry) {
  return verify_id_token_claims(id_token, check_expiry, IdTokenCheck{identity_issuer(runtime.deps.oidc_base), std::string(kOAuthClientId),
                                                                     runtime.deps.unix_now()});
}

Result<std::string> session_identity(AuthRuntime& runtime) {
  auto session = load_token_bundle(runtime);
  if (!session) return err(session.error());
  if (!session.value()) return err("not authenticated");
  const auto& bundle = *session.value();
  if (bundle.id_token) {
    // Expiry is not checked, so the account key can still be read after the ID token has run out.
    // A token that fails the other checks ends here, without a look at the cache.
    auto user = verify_id_token_claims(runtime, *bundle.id_token, false);
    if (!user) return err(user.error());
    return user->sub;
  }
  // The lock is held over both the comparison and the copy of sub, so the cache entry cannot
  // change in between.
  auto lock = runtime.lock_user_claims_cache();
  if (runtime.user_claims_cache && runtime.user_claims_cache->access_token == bundle.access_token) return runtime.user_claims_cache->user.sub;
  return err("session identity unavailable");
}

Result<std::string> session_identity(shell::App& app) { return session_identity(*auth_runtime(app)); }

}  // namespace briva::account
