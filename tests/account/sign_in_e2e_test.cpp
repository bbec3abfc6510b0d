// Sign-in, re-authentication and sign-out end to end: oidc-provider plays
// the identity realm and the web site (local-stack/identity-realm.mjs) and
// a scripted browser follows the redirects, logging in with whichever test
// account the realm is told to use.
#include <gtest/gtest.h>

#include <future>

#include "account/account_session.hpp"
#include "account/commands.hpp"
#include "account/fresh_reauthentication.hpp"
#include "account/token_store.hpp"
#include "account_test_support.hpp"
#include "session_world.hpp"
#include "support/identity_realm.hpp"

namespace briva::account {
namespace {

using testing::run_task;

const std::string kSignInE2eExchangePath = "/api/v1/auth/desktop/exchange";

class EndToEndTest : public ::testing::Test {
 protected:
  // The log recorder and the re-authentication proof belong to the process, not to the fixture, so
  // what an earlier test left must go before each test.
  EndToEndTest() {
    testing::LogRecorder::installed().clear();
    clear_fresh_reauthentication();
  }

  records::JsonResult login() { return run_task(*world_.app, keycloak_login(world_.context(), std::string("en"), world_.hooks())); }
  records::JsonResult reauthenticate() {
    return run_task(*world_.app, keycloak_reauthenticate(world_.context(), std::string("ru"), world_.hooks()));
  }
  records::JsonResult logout() { return run_task(*world_.app, keycloak_logout(world_.context(), world_.hooks())); }
  records::JsonResult session() { return run_task(*world_.app, auth_session(world_.context())); }
  std::optional<TokenBundle> stored() { return read_stored_bundle(*world_.store).value(); }
  // The last page the browser showed.
  std::string last_page() {
    // Needs at least one opened page: with none, size() - 1 wraps round to the largest index.
    auto visit = world_.browser->wait_visit(world_.browser->opened().size() - 1);
    return visit ? visit->body : "<no visit>";
  }

  // Must be declared before world_, whose initializer asks the running realm for its two base
  // addresses. It is also destroyed after it.
  test::IdentityRealm realm_;
  testing::SessionWorld world_{realm_.oidc_base(), realm_.website_base()};
};

TEST_F(EndToEndTest, SignInReauthenticateAndSignOut) {
  // Account A signs in through the web site.
  auto signed_in = login();
  ASSERT_TRUE(signed_in.ok()) << signed_in.error();
  // Comparing the dumped text also fixes the order of the keys and that an absent picture is null
  // rather than left out.
  EXPECT_EQ(signed_in.value().dump(),
            R"({"sub":"user-a","name":"Ada Example","email":"ada@example.test","email_verified":true,"preferred_username":"ada","picture":null})");
  EXPECT_NE(last_page().find("<h1>Signed in</h1>"), std::string::npos);
  const auto a_session = stored();
  ASSERT_TRUE(a_session && a_session->refresh_token && a_session->id_token);
  EXPECT_EQ(world_.runtime->cached_bundle(), a_session);
  const auto visited = world_.browser->wait_visit(0)->urls;
  // rfind with position 0 can match only at the start, so a result of 0 means that the URL has
  // this prefix.
  EXPECT_EQ(visited.front().rfind(realm_.website_base() + "/login?desktop=1&", 0), 0u);
  EXPECT_EQ(visited.back().rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_NE(visited.back().find("/callback?code="), std::string::npos);
  EXPECT_EQ(session().value()["sub"], "user-a");

  // Re-authenticating as B is refused and A stays signed in.
  realm_.login_as("user-b");
  auto as_b = reauthenticate();
  ASSERT_FALSE(as_b.ok());
  EXPECT_EQ(as_b.error(), "Подтвердите вход в тот же аккаунт.");
  // The browser step itself went well for B, so the page reports success. The refusal comes
  // afterwards, when the program compares the accounts.
  EXPECT_NE(last_page().find("<h1>Вход выполнен</h1>"), std::string::npos);
  EXPECT_EQ(stored(), a_session);
  EXPECT_FALSE(peek_fresh_reauthentication().has_value());
  EXPECT_EQ(session().value()["sub"], "user-a");
  // The realm's own login page was asked for a fresh login.
  const auto reauth_url = world_.browser->opened().back();
  // Sign-in goes through the web site's /login, but re-authentication opens the realm's /auth
  // directly.
  EXPECT_EQ(reauth_url.rfind(realm_.oidc_base() + "/auth?client_id=briva-assistant-desktop&", 0), 0u);

  // As A again it succeeds and leaves the proof.
  realm_.login_as("user-a");
  auto as_a = reauthenticate();
  ASSERT_TRUE(as_a.ok()) << as_a.error();
  EXPECT_EQ(as_a.value()["sub"], "user-a");
  auto proof = peek_fresh_reauthentication();
  ASSERT_TRUE(proof.has_value());
  // Read before the sign-out empties the store, because its refresh token is needed again below.
  const auto current = stored();
  ASSERT_TRUE(current && current->id_token);
  EXPECT_EQ(proof->id_token, *current->id_token);

  // Sign-out revokes the grant at the realm and empties the store.
  auto signed_out = logout();
  ASSERT_TRUE(signed_out.ok()) << signed_out.error();
  auto revokes = realm_.requests("/realms/brivaneth/protocol/openid-connect/logout");
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(revokes[0]["status"], 204);
  // The old refresh token is tried at the realm itself. A 400 shows that the grant has ended there
  // and was not merely forgotten locally.
  EXPECT_EQ(realm_.refresh(*current->refresh_token).status, 400);
  EXPECT_TRUE(world_.store->entries().empty());
  EXPECT_FALSE(peek_fresh_reauthentication().has_value());
  // Without a session the command succeeds with a JSON null; it does not fail.
  EXPECT_EQ(session().value(), shell::Json(nullptr));
  EXPECT_EQ(account_session_snapshot().transitions_in_progress, 0u);
}

TEST_F(EndToEndTest, AUserWhoRefusesComesBackWithTheRealmsError) {
  realm_.deny_logins();
  auto refused = login();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "keycloak error: access_denied — unknown error");
  EXPECT_NE(last_page().find("<h1>Sign-in failed</h1>"), std::string::npos);
  // A refusal carries no code, so the run must end before the exchange step.
  EXPECT_TRUE(realm_.requests(kSignInE2eExchangePath).empty());
  EXPECT_FALSE(stored().has_value());
}

TEST_F(EndToEndTest, ARedirectWithAnotherStateGetsTheFailurePageAndTheRunWaitsOutItsDeadline) {
  // Changes only the callback URL and leaves the earlier redirects alone.
  // "/callback?state=S&code=C" becomes "/callback?state=forged&code=C"; when state comes last, end
  // is npos and nothing is appended.
  world_.browser->set_rewrite([](const std::string& url) {
    if (url.find("/callback?") == std::string::npos) return url;
    const auto at = url.find("state=");
    const auto end = url.find('&', at);
    return url.substr(0, at) + "state=forged" + (end == std::string::npos ? "" : url.substr(end));
  });
  // A wrong state does not end the run, so the test lasts as long as this deadline. It must leave
  // the browser time to follow the redirects and reach the callback first.
  world_.settings->login_deadline = std::chrono::seconds(8);
  auto refused = login();
  ASSERT_FALSE(refused.ok());
  // The message still says 120 s, although the deadline was set to 8 seconds.
  EXPECT_EQ(refused.error(), "login timeout (120 s)");
  EXPECT_NE(last_page().find("<h1>Sign-in failed</h1>"), std::string::npos);
  EXPECT_TRUE(realm_.requests(kSignInE2eExchangePath).empty());
  EXPECT_FALSE(stored().has_value());
}

}  // namespace
}  // namespace briva::account
