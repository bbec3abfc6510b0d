// The session and diagnostics commands and the identity-server warm-up,
// against the fake backend and its realm.
#include <gtest/gtest.h>

#include "account/commands.hpp"
#include "account/prewarm.hpp"
#include "account/token_store.hpp"
#include "account_test_support.hpp"
#include "records/app_state.hpp"

namespace briva::account {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

const std::string kSessionCommandsTokenPath = "/realms/brivaneth/protocol/openid-connect/token";
const std::string kUserinfoPath = "/realms/brivaneth/protocol/openid-connect/userinfo";

// The log recorder is shared by the tests of the process, so the constructor empties it; the tests
// here count exact numbers of log lines.
class AuthSessionTest : public ::testing::Test {
 protected:
  AuthSessionTest() { testing::LogRecorder::installed().clear(); }

  // Runs the command to its end on the world's own app. The window defaults to "home", as other
  // windows are refused.
  records::JsonResult call(testing::AccountWorld& world, const std::string& window = "home") {
    return run_task(world.app(), auth_session(records::CommandContext{world.test.app, window}));
  }
  records::JsonResult call(const std::string& window = "home") { return call(world_, window); }
  std::uint64_t now() const { return world_.clock.now(); }
  // ASSERT_TRUE leaves only this helper; the calling test goes on after a failure.
  void store(const TokenBundle& bundle) { ASSERT_TRUE(write_stored_bundle(*world_.store, bundle).ok()); }
  bool session_stored() { return read_stored_bundle(*world_.store).value().has_value(); }
  testing::RealmSession realm_session(nlohmann::json request) { return testing::start_realm_session(backend_, request); }
  std::size_t logged(log::Level level, const std::string& text) const {
    return testing::LogRecorder::installed().count_containing(level, text);
  }

  // Declared before world_, whose realm address is taken from it.
  test::FakeBackend backend_;
  testing::AccountWorld world_{testing::realm_base(backend_)};
};

TEST_F(AuthSessionTest, OnlyTheHomeWindowAndNullWithoutASession) {
  EXPECT_EQ(call("main").error(), "unauthorized: home window only");
  // No session is a successful reply holding JSON null. The store error injected below must come
  // back as an error instead, so the two can be told apart.
  EXPECT_EQ(call().value(), shell::Json(nullptr));
  world_.store->fail("kc-tokens", testing::FakeCredentialStore::Op::Get, platform::CredentialError::other("no bus"), 1);
  EXPECT_EQ(call().error(), "чтение сессии: no bus");
}

// The reply comes from the stored ID token without waiting for the network; the refresh of the
// expired access token follows on its own.
TEST_F(AuthSessionTest, AStoredIdTokenAnswersAtOnceAndTheTokensAreCheckedAfterwards) {
  auto session = realm_session({{"sub", "user-1"}, {"claims", {{"email", "a@example.test"}, {"name", "Ada"}}}});
  // The access token expired long ago; the ID token's claims still name the user.
  store(TokenBundle{session.access_token, session.refresh_token, now() - 86400, session.id_token});
  auto reply = call();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value().dump(),
            R"({"sub":"user-1","name":"Ada","email":"a@example.test","email_verified":null,"preferred_username":null,"picture":null})");
  // The background check refreshes.
  ASSERT_TRUE(testing::wait_until([&] { return backend_.requests(kSessionCommandsTokenPath).size() == 1; }));
  ASSERT_TRUE(testing::wait_until([&] { return world_.runtime->cached_bundle()->access_token != session.access_token; }));
  // The ID token already named the user, so there was no reason to ask userinfo.
  EXPECT_TRUE(backend_.requests(kUserinfoPath).empty());
}

TEST_F(AuthSessionTest, TheBackgroundCheckNeverErasesTheSession) {
  auto session = realm_session({{"sub", "user-1"}});
  store(TokenBundle{session.access_token, session.refresh_token, now() - 1, session.id_token});
  // The stored refresh token is now refused by the realm, yet the reply below still names the
  // user, because it rests on the ID token alone.
  testing::revoke_realm_sessions(backend_);
  auto reply = call();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value()["sub"], "user-1");
  // This log line marks the end of the background check. Testing the store before it appears would
  // pass without proving anything.
  ASSERT_TRUE(testing::wait_until([&] { return logged(log::Level::Info, "auth_session warm: fatal (refresh failed: refresh endpoint 400") == 1; }));
  EXPECT_TRUE(session_stored());
}

// Without an ID token the command has to wait for the refresh itself. Here a 400 from the realm
// erases the session, unlike in the background check above.
TEST_F(AuthSessionTest, ARefusedRefreshErasesTheSession) {
  store(TokenBundle{"at", "rt-unknown-to-the-realm", now() - 1, std::nullopt});
  EXPECT_EQ(call().value(), shell::Json(nullptr));
  EXPECT_FALSE(session_stored());
  EXPECT_EQ(logged(log::Level::Info, "auth_session: token invalid (refresh failed: refresh endpoint 400 Bad Request: "), 1u);
}

TEST_F(AuthSessionTest, AnUnreachableRealmKeepsTheSession) {
  // A separate world with its own store, pointed at a loopback port where the connection is
  // expected to be refused. The checks must look at offline.store, not at world_.store.
  testing::AccountWorld offline("http://127.0.0.1:9/realms/brivaneth/protocol/openid-connect");
  ASSERT_TRUE(write_stored_bundle(*offline.store, TokenBundle{"at", "rt", offline.clock.now() - 1, std::nullopt}).ok());
  // The reply is the same null as for a refused token; only the stored session and the log tell
  // the two apart.
  EXPECT_EQ(call(offline).value(), shell::Json(nullptr));
  EXPECT_TRUE(read_stored_bundle(*offline.store).value().has_value());
  EXPECT_EQ(logged(log::Level::Warn, "auth_session: transient token failure (refresh failed: refresh request: "), 1u);
}

TEST_F(AuthSessionTest, WithoutAnIdTokenUserinfoAnswersAndIsCached) {
  auto session = realm_session({{"sub", "user-7"}, {"id_token", false}, {"claims", {{"preferred_username", "ada"}}}});
  // Valid for another 3600 s, so no refresh takes place and the missing ID token leaves userinfo
  // as the source of the claims.
  store(TokenBundle{session.access_token, session.refresh_token, now() + 3600, std::nullopt});
  auto reply = call();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value()["sub"], "user-7");
  EXPECT_EQ(reply.value()["preferred_username"], "ada");
  const auto asked = backend_.requests(kUserinfoPath);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["headers"]["authorization"], "Bearer " + session.access_token);
  // The application secret must not be sent to the realm.
  EXPECT_FALSE(asked[0]["headers"].contains("x-app-secret"));
  {
    // The inner scope gives the lock back before the next call(), which needs the same cache.
    auto lock = world_.runtime->lock_user_claims_cache();
    ASSERT_TRUE(world_.runtime->user_claims_cache.has_value());
    EXPECT_EQ(world_.runtime->user_claims_cache->access_token, session.access_token);
    // Exact equality works because the manual clock doesn't move during the test.
    EXPECT_EQ(world_.runtime->user_claims_cache->cached_at, now());
  }
  // The next call answers from the cache without asking again.
  EXPECT_EQ(call().value()["sub"], "user-7");
  EXPECT_EQ(backend_.requests(kUserinfoPath).size(), 1u);
}

// A 401 or an answer without a sub ends the session; 503, 429 and 408 are passing troubles and
// keep it. The reply is null in each case, so only the store shows the difference.
TEST_F(AuthSessionTest, UserinfoRefusingTheTokenErasesTheSessionButATransientFailureDoesNot) {
  struct Case {
    const char* name;
    nlohmann::json rule;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"401", {{"status", 401}, {"body", {{"error", "invalid_token"}}}}, false},
      {"unreadable claims", {{"status", 200}, {"body", {{"name", "no sub"}}}}, false},
      {"503", {{"status", 503}}, true},
      {"429", {{"status", 429}}, true},
      {"408", {{"status", 408}}, true},
  };
  for (const auto& c : cases) {
    backend_.reset();
    // Without this the runtime could go on with the bundle of the previous case instead of reading
    // the one stored next.
    world_.runtime->set_cached_bundle(std::nullopt);
    store(TokenBundle{"at-live", "rt", now() + 3600, std::nullopt});
    // A copy, since the table is const; the path is the same for each rule and is added here.
    auto rule = c.rule;
    rule["path"] = kUserinfoPath;
    backend_.script(rule);
    EXPECT_EQ(call().value(), shell::Json(nullptr)) << c.name;
    EXPECT_EQ(session_stored(), c.kept) << c.name;
  }
  // The recorder isn't cleared between cases, so this counts over all of them; only the 503 case
  // can match the text.
  EXPECT_EQ(logged(log::Level::Warn, "auth_session: userinfo failed (userinfo 503 Service Unavailable: ) — token valid, keeping cached session"), 1u);
}

TEST_F(AuthSessionTest, AUserinfoTimeOutOrUnreachableRealmKeepsTheSession) {
  testing::AccountWorld offline("http://127.0.0.1:9/realms/brivaneth/protocol/openid-connect");
  // Unlike the offline test above, the token is still valid for an hour. No refresh is tried, and
  // it is the userinfo request that fails, as the log text shows.
  ASSERT_TRUE(write_stored_bundle(*offline.store, TokenBundle{"at", "rt", offline.clock.now() + 3600, std::nullopt}).ok());
  EXPECT_EQ(call(offline).value(), shell::Json(nullptr));
  EXPECT_TRUE(read_stored_bundle(*offline.store).value().has_value());
  EXPECT_EQ(logged(log::Level::Warn, "auth_session: userinfo failed (userinfo request: "), 1u);
}

TEST_F(AuthSessionTest, ClaimsCachedWhileTheTokenWasCheckedCountForLessThanTenMinutes) {
  // The cache is looked at again after the token check: a concurrent call
  // may have filled it for the new token meanwhile.
  for (const std::uint64_t age : {599u, 600u}) {
    backend_.reset();
    world_.runtime->set_cached_bundle(std::nullopt);
    // Expired by one second, which forces a refresh before any claims can be used.
    store(TokenBundle{"at-old", "rt", now() - 1, std::nullopt});
    // The 400 ms delay leaves room to fill the cache while the refresh is pending. The reply
    // carries no ID token, so claims must come from the cache or from userinfo.
    backend_.script({{"path", kSessionCommandsTokenPath}, {"delay_ms", 400}, {"body", {{"access_token", "at-new"}, {"expires_in", 300}}}});
    backend_.script({{"path", kUserinfoPath}, {"body", {{"sub", "from-userinfo"}}}});
    // Started without waiting, so that this thread can change the cache meanwhile. The world is a
    // parameter, not a capture: the lambda object is a temporary, and its captures would be gone
    // once the coroutine resumes.
    auto pending = boost::asio::co_spawn(world_.app().executor(),
                                         [](testing::AccountWorld& world) -> shell::Task<std::optional<records::JsonResult>> {
                                           // Named: g++ 12 mishandles brace temporaries inside co_await.
                                           records::CommandContext ctx{world.test.app, "home"};
                                           co_return co_await auth_session(std::move(ctx));
                                         }(world_),
                                         boost::asio::use_future);
    // The refresh is under way, so the first look at the cache is over.
    ASSERT_EQ(backend_.wait_for_requests(kSessionCommandsTokenPath, 1).size(), 1u);
    {
      auto lock = world_.runtime->lock_user_claims_cache();
      // The entry is stored for "at-new", the token that the delayed reply brings, not for the one
      // in use now. At age 599 it answers and userinfo isn't asked; at 600 it is too old and one
      // userinfo request follows.
      world_.runtime->user_claims_cache = UserClaimsEntry{AuthUser{"from-cache"}, "at-new", now() - age};
    }
    // Waits for the command to finish; the request count below is final only after that.
    auto reply = pending.get();
    ASSERT_TRUE(reply && reply->ok());
    EXPECT_EQ(reply->value()["sub"], age < 600 ? "from-cache" : "from-userinfo") << age;
    EXPECT_EQ(backend_.requests(kUserinfoPath).size(), age < 600 ? 0u : 1u) << age;
    auto lock = world_.runtime->lock_user_claims_cache();
    // Each round must start with an empty cache.
    world_.runtime->user_claims_cache.reset();
  }
}

TEST(ClaimsCache, FreshForTheSameTokenForLessThanTenMinutes) {
  // Stored at second 1000: at 1599 the age is 599 and still fresh, at 1600 it is 600 and no
  // longer.
  const UserClaimsEntry entry{AuthUser{"user-1"}, "at-1", 1000};
  struct Case {
    const char* name;
    std::string token;
    std::uint64_t now;
    bool fresh;
  };
  const std::vector<Case> cases = {
      {"just stored", "at-1", 1000, true}, {"599 s", "at-1", 1599, true},  {"600 s", "at-1", 1600, false},
      {"refreshed token", "at-2", 1001, false}, {"clock went back", "at-1", 10, true}, {"token prefix", "at-", 1000, false},
  };
  for (const auto& c : cases) EXPECT_EQ(claims_fresh_for(entry, c.token, c.now), c.fresh) << c.name;
}

class DiagnosticsTest : public ::testing::Test {
 protected:
  shell::Json check(const std::string& base, std::chrono::milliseconds limit = 10s) {
    return run_task(*app_, test_backend_at(net::http_client(), base, limit));
  }
  // Returns the keys in the order the object yields them, so the comparisons fix the order as well
  // as the set.
  std::vector<std::string> keys(const shell::Json& reply) {
    std::vector<std::string> out;
    for (const auto& [key, value] : reply.items()) out.push_back(key);
    return out;
  }

  test::FakeBackend backend_;
  testing::TempDir dir_;
  // Declared after dir_, whose path it needs.
  std::shared_ptr<shell::App> app_ = testing::make_test_app(dir_.path(), {}).app;
};

TEST_F(DiagnosticsTest, TestBackendReportsTheResponse) {
  // Both trailing slashes must be trimmed, so that the address has a single slash before "health".
  auto reply = check(backend_.base_url() + "//");
  EXPECT_EQ(reply["url"], backend_.base_url() + "/health");
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["stage"], "response");
  EXPECT_EQ(reply["status"], 200);
  EXPECT_EQ(reply["body"], R"({"status":"ok"})");
  EXPECT_TRUE(reply["elapsed_ms"].is_number_unsigned());
  EXPECT_EQ(keys(reply), (std::vector<std::string>{"body", "elapsed_ms", "ok", "stage", "status", "url"}));
  // No header of the program's own.
  const auto seen = backend_.requests("/health");
  ASSERT_EQ(seen.size(), 1u);
  for (const char* header : {"x-app-secret", "authorization", "x-client-os", "x-app-version"})
    EXPECT_FALSE(seen[0]["headers"].contains(header)) << header;

  std::string long_body(2000, 'a');
  // Two bytes replace two, so the body keeps 2000 bytes but has 1999 characters. The first 500
  // characters are the letter (2 bytes) and 499 times 'a', hence the 501 bytes expected below. A
  // cut counted in bytes would give 500.
  long_body.replace(0, 2, "\xD1\x8F");  // one two-byte letter first
  backend_.script({{"path", "/health"}, {"status", 404}, {"body", long_body}});
  auto missing = check(backend_.base_url());
  // An error status is still an answer from the server: it comes back with its status and body,
  // and only ok turns false.
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["status"], 404);
  EXPECT_EQ(missing["body"], long_body.substr(0, 501));  // 500 characters, 501 bytes
}

TEST_F(DiagnosticsTest, TestBackendReportsASendFailure) {
  auto refused = check("http://127.0.0.1:9");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["stage"], "send");
  EXPECT_NE(std::string(refused["error"]).find(" \u2192 "), std::string::npos) << refused.dump();
  // With no response there is neither status nor body; error takes their place.
  EXPECT_EQ(keys(refused), (std::vector<std::string>{"elapsed_ms", "error", "ok", "stage", "url"}));

  backend_.script({{"path", "/health"}, {"delay_ms", 2000}});
  // The backend waits 2000 ms and the limit is 150 ms. An elapsed time under 1500 ms shows that
  // the limit ended the request, with slack for a busy machine.
  auto slow = check(backend_.base_url(), 150ms);
  EXPECT_EQ(slow["stage"], "send");
  EXPECT_LT(slow["elapsed_ms"].get<std::uint64_t>(), 1500u);
  EXPECT_EQ(std::string(slow["error"]).rfind("Timeout was reached", 0), 0u) << slow.dump();
}

// The id is an error until the state is managed, and the managed value is returned unchanged
// afterwards. The window is "main", so these commands are not limited to the home window.
TEST_F(DiagnosticsTest, SessionIdComesFromTheManagedState) {
  records::CommandContext ctx{app_, "main"};
  EXPECT_FALSE(run_task(*app_, get_session_id(ctx)).ok());
  app_->manage(std::make_shared<records::ClientSessionId>(records::ClientSessionId{"1700000000-0000abcd"}));
  EXPECT_EQ(run_task(*app_, get_session_id(ctx)).value(), "1700000000-0000abcd");
  EXPECT_EQ(run_task(*app_, get_diagnostics(ctx)).value(), diagnostics_json());
}

TEST_F(DiagnosticsTest, PrewarmLogsItsOutcomeOnly) {
  auto& logs = testing::LogRecorder::installed();
  logs.clear();
  const auto realm = testing::realm_base(backend_);
  // run_task returns only when the task has ended, so the log can be checked at once without
  // polling.
  run_task(*app_, prewarm_auth_task(net::http_client(), realm, 10s));
  // The request carries no token, so the realm answers 401. That still counts as OK, because what
  // matters is the connection and not the answer.
  EXPECT_EQ(logs.count_containing(log::Level::Debug, "prewarm_auth: OK (тёплое соединение к auth-хосту) status=401 elapsed_ms="), 1u)
      << ::testing::PrintToString(logs.lines());
  const auto seen = backend_.requests("/realms/brivaneth/protocol/openid-connect/userinfo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0]["headers"].contains("authorization"));

  // A refused connection is logged at debug level and the task ends normally.
  run_task(*app_, prewarm_auth_task(net::http_client(), "http://127.0.0.1:9/realms/x/protocol/openid-connect", 10s));
  EXPECT_EQ(logs.count_containing(log::Level::Debug, "prewarm_auth: request failed (non-fatal) error="), 1u);

  backend_.script({{"path", "/realms/brivaneth/protocol/openid-connect/userinfo"}, {"delay_ms", 2000}});
  run_task(*app_, prewarm_auth_task(net::http_client(), realm, 100ms));
  // The expected text reads 10s even though the limit given here is 100 ms. The backend's 2000 ms
  // delay makes sure that the limit is reached first.
  EXPECT_EQ(logs.count_containing(log::Level::Debug, "prewarm_auth: timeout 10s (non-fatal)"), 1u);
}

}  // namespace
}  // namespace briva::account
