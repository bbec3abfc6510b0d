/*
 * Gives the account tests unsigned ID tokens, sessions of the fake realm and an app wired to its
 * own AuthRuntime. Session calls go over HTTP to the fake backend's control routes, and an
 * unexpected status throws with the reply's body, so a broken setup stops the test at once.
 */
#include "account_test_support.hpp"

#include <fmt/format.h>

#include "base/base64.hpp"
#include "net/http_client.hpp"
#include "support/program_process.hpp"

namespace briva::testing {

// The third segment is the fixed text "signature", so the token has the right shape but would fail
// a real signature check.
std::string make_id_token(const nlohmann::json& payload) {
  return encode_base64url_no_pad(R"({"alg":"none","typ":"JWT"})") + "." + encode_base64url_no_pad(payload.dump()) +
         ".signature";
}

std::string realm_base(const test::FakeBackend& backend, const std::string& realm) {
  return fmt::format("{}/realms/{}/protocol/openid-connect", backend.base_url(), realm);
}

RealmSession start_realm_session(const test::FakeBackend& backend, const nlohmann::json& request) {
  auto reply = test::http_request("POST", backend.base_url() + "/__control/realm/session", request.dump());
  if (reply.status != 200) throw std::runtime_error("realm session: " + reply.body);
  auto json = nlohmann::json::parse(reply.body);
  RealmSession session;
  session.access_token = json.at("access_token");
  session.refresh_token = json.at("refresh_token");
  // Optional in the reply; the other fields go through at(), which throws if one is absent.
  if (json.contains("id_token")) session.id_token = json.at("id_token").get<std::string>();
  session.expires_in = json.at("expires_in");
  session.issuer = json.at("issuer");
  return session;
}

void revoke_realm_sessions(const test::FakeBackend& backend) {
  auto reply = test::http_request("POST", backend.base_url() + "/__control/realm/revoke", "");
  if (reply.status != 204) throw std::runtime_error("realm revoke: " + reply.body);
}

AccountWorld::AccountWorld(std::string oidc_base, std::chrono::milliseconds refresh_timeout, std::uint64_t start_time)
    : test(make_test_app(dir.path(), {})), clock(start_time) {
  account::AuthDeps deps;
  deps.credentials = store;
  deps.http = net::http_client();
  deps.oidc_base = std::move(oidc_base);
  // The source shares the clock's counter, so a later clock.set() changes the time this runtime
  // sees.
  deps.unix_now = clock.source();
  deps.refresh_timeout = refresh_timeout;
  runtime = std::make_shared<account::AuthRuntime>(std::move(deps));
  test.app->manage(runtime);
}

}  // namespace briva::testing
