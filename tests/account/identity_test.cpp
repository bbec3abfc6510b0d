// ID token claim checks and the signed-in account key.
#include <gtest/gtest.h>

#include "account/identity.hpp"
#include "account/token_store.hpp"
#include "account_test_support.hpp"
#include "base/base64.hpp"

namespace briva::account {
namespace {

using testing::make_id_token;

// Runs verify_id_token_claims over a table of hand-built tokens, then session_identity over one
// session whose state changes step by step. Tokens start from claims(), which passes even with the
// expiry check on; with() alters a claim, and make_id_token turns the result into a token. Time is
// pinned to kNow, so expiry results do not depend on the real clock. In the session test the order
// of steps matters, because later ones rely on the token bundle and user claims cache left by
// earlier ones.
constexpr std::uint64_t kNow = 1'700'000'000;
const std::string kIssuer = "http://127.0.0.1:4567/realms/brivaneth";

IdTokenCheck check() { return IdTokenCheck{kIssuer, std::string(kOAuthClientId), kNow}; }

// exp lies 100 seconds after kNow, so a case built on these claims fails only through what it
// changes.
nlohmann::json claims() {
  return {{"iss", kIssuer}, {"aud", kOAuthClientId}, {"sub", "user-1"}, {"exp", kNow + 100}, {"email", "a@example.test"}};
}

// A discarded value erases the key; other values, null included, are stored. That keeps a missing
// claim and a null claim apart as separate cases.
nlohmann::json with(nlohmann::json base, const std::string& key, nlohmann::json value) {
  if (value.is_discarded()) base.erase(key);
  else base[key] = std::move(value);
  return base;
}
const nlohmann::json kRemove = nlohmann::json(nlohmann::json::value_t::discarded);

TEST(IdTokenClaims, ChecksInOrderWithTheirOwnTexts) {
  const std::string payload = encode_base64url_no_pad(claims().dump());
  struct Case {
    const char* name;
    std::string token;
    bool check_expiry;
    std::string expected;  // "" for success
  };
  // The padding case carries e30=, correct padded base64 for {}, and is refused because the
  // segment must be unpadded. The limit for exp is strict: kNow fails and kNow + 1 passes. 1.9e9
  // lies after kNow but still counts as expired, because a floating-point exp is not accepted.
  const std::vector<Case> cases = {
      {"no dot", "abc", false, "id_token: не JWT-формат"},
      {"two segments", "x." + payload, false, ""},
      {"four segments use the second", "x." + payload + ".y.z", false, ""},
      {"padding", "x." + encode_base64url_no_pad("{}") + "=.y", false, "id_token base64: "},
      {"standard alphabet", "x.a+b.y", false, "id_token base64: "},
      {"not JSON", "x." + encode_base64url_no_pad("not json") + ".y", false, "id_token JSON: "},
      {"not an object", make_id_token(nlohmann::json::array()), false, "id_token iss mismatch"},
      {"other issuer", make_id_token(with(claims(), "iss", "https://127.0.0.1:4567/realms/brivaneth")), false, "id_token iss mismatch"},
      {"issuer with trailing slash", make_id_token(with(claims(), "iss", kIssuer + "/")), false, "id_token iss mismatch"},
      {"no audience", make_id_token(with(claims(), "aud", kRemove)), false, "id_token aud mismatch"},
      {"audience list, client second", make_id_token(with(claims(), "aud", {"account", kOAuthClientId})), false, ""},
      {"audience list without client", make_id_token(with(claims(), "aud", {"account", "other"})), false, "id_token aud mismatch"},
      {"other azp", make_id_token(with(claims(), "azp", "other")), false, "id_token azp mismatch"},
      {"matching azp", make_id_token(with(claims(), "azp", kOAuthClientId)), false, ""},
      {"azp not a string passes", make_id_token(with(claims(), "azp", 5)), false, ""},
      {"expired, unchecked", make_id_token(with(claims(), "exp", kNow - 1000)), false, ""},
      {"exp equal to now", make_id_token(with(claims(), "exp", kNow)), true, "id_token expired"},
      {"exp one second later", make_id_token(with(claims(), "exp", kNow + 1)), true, ""},
      {"exp with a fraction", make_id_token(with(claims(), "exp", 1.9e9)), true, "id_token expired"},
      {"exp missing", make_id_token(with(claims(), "exp", kRemove)), true, "id_token expired"},
      {"exp negative", make_id_token(with(claims(), "exp", -5)), true, "id_token expired"},
      {"no sub", make_id_token(with(claims(), "sub", kRemove)), false, "id_token claims incomplete"},
      {"email_verified as text", make_id_token(with(claims(), "email_verified", "true")), false, "id_token claims incomplete"},
      {"null optionals", make_id_token(with(with(claims(), "name", nullptr), "picture", nullptr)), false, ""},
  };
  for (const auto& c : cases) {
    auto result = verify_id_token_claims(c.token, c.check_expiry, check());
    if (c.expected.empty()) {
      EXPECT_TRUE(result.ok()) << c.name << ": " << (result.ok() ? "" : result.error());
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      // Only the start of the error is compared, since the base64 and JSON errors go on with
      // decoder detail. An empty text would match any error, which is why success has its own
      // branch.
      EXPECT_EQ(result.error().rfind(c.expected, 0), 0u) << c.name << ": " << result.error();
    }
  }
}

TEST(IdTokenClaims, ReadsTheUserInItsFixedOrder) {
  auto user = verify_id_token_claims(make_id_token(with(claims(), "email_verified", true)), true, check()).value();
  // The keys are not in alphabetical order, so a JSON object that sorts its keys would fail here.
  // Claims missing from the token appear as null instead of being left out.
  EXPECT_EQ(auth_user_to_json(user).dump(),
            R"({"sub":"user-1","name":null,"email":"a@example.test","email_verified":true,"preferred_username":null,"picture":null})");
}

TEST(SessionIdentity, ComesFromTheIdTokenOrTheMatchingCache) {
  testing::AccountWorld world("http://127.0.0.1:4567/realms/brivaneth/protocol/openid-connect", std::chrono::seconds(15), kNow);
  auto& runtime = *world.runtime;
  EXPECT_EQ(session_identity(runtime).error(), "not authenticated");

  // A failed read of the credential store must surface with its own text and not look like a
  // signed-out user.
  world.store->fail("kc-tokens", testing::FakeCredentialStore::Op::Get, platform::CredentialError::other("dbus down"), 1);
  EXPECT_EQ(session_identity(runtime).error(), "чтение сессии: dbus down");

  // An expired ID token still names the account.
  runtime.set_cached_bundle(TokenBundle{"at-1", "rt", kNow + 10, make_id_token(with(claims(), "exp", kNow - 5000))});
  EXPECT_EQ(session_identity(world.app()).value(), "user-1");

  // An ID token that is present but fails its checks reports its own error. The text "session
  // identity unavailable" belongs to a bundle without an ID token and without usable cached
  // claims.
  runtime.set_cached_bundle(TokenBundle{"at-1", "rt", kNow + 10, make_id_token(with(claims(), "iss", "elsewhere"))});
  EXPECT_EQ(session_identity(runtime).error(), "id_token iss mismatch");

  runtime.set_cached_bundle(TokenBundle{"at-1", "rt", kNow + 10, std::nullopt});
  EXPECT_EQ(session_identity(runtime).error(), "session identity unavailable");
  {
    // The inner block releases the lock before session_identity runs, which would deadlock if it
    // takes the same lock.
    auto lock = runtime.lock_user_claims_cache();
    // The entry is tied to access token at-1, the one in the current bundle. user-2 differs from
    // the user-1 of the earlier tokens, so the result shows that the cache was the source.
    runtime.user_claims_cache = UserClaimsEntry{AuthUser{"user-2"}, "at-1", kNow};
  }
  EXPECT_EQ(session_identity(runtime).value(), "user-2");
  // A refreshed access token makes the cached claims unusable.
  runtime.set_cached_bundle(TokenBundle{"at-2", "rt", kNow + 10, std::nullopt});
  EXPECT_EQ(session_identity(runtime).error(), "session identity unavailable");
}

}  // namespace
}  // namespace briva::account
