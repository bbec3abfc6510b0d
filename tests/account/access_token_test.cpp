// Access tokens: expiry, single-flight refresh against the fake realm,
// transient versus invalid failures, persistence of refreshed tokens.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include "account/access_token.hpp"
#include "account/backend_config.hpp"
#include "account/client_headers.hpp"
#include "account/token_store.hpp"
#include "account_test_support.hpp"

namespace briva::account {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

const std::string kTokenPath = "/realms/brivaneth/protocol/openid-connect/token";

// Fixture with a fake realm and an account world that holds the clock, the credential store and
// the token cache. A test brings about a refresh by storing a bundle with a chosen expiry and
// calling ensure().
class AccessTokenTest : public ::testing::Test {
 protected:
  explicit AccessTokenTest(std::chrono::milliseconds refresh_timeout = 15s)
      : world_(testing::realm_base(backend_), refresh_timeout) {
    // The recorder is reached through a static accessor, so lines from earlier tests are dropped
    // to keep the log counts exact.
    testing::LogRecorder::installed().clear();
  }

  std::uint64_t now() const { return world_.clock.now(); }
  // The assertion ends this helper alone, not the calling test, which goes on after a failed
  // write.
  void store(const TokenBundle& bundle) { ASSERT_TRUE(write_stored_bundle(*world_.store, bundle).ok()); }
  std::optional<TokenBundle> stored() { return read_stored_bundle(*world_.store).value(); }
  AccessTokenResult ensure() { return run_task(world_.app(), ensure_access_token(world_.app())); }
  std::size_t token_posts() const { return backend_.requests(kTokenPath).size(); }
  // A session at the realm whose access token expires at `expires_at` by the test clock.
  testing::RealmSession seed(std::uint64_t expires_at, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json request = {{"sub", "user-1"}};
    request.update(extra);
    auto session = testing::start_realm_session(backend_, request);
    // The expiry comes from the caller, not from the realm session, so a token the realm still
    // honours can be made to look expired.
    store(TokenBundle{session.access_token, session.refresh_token, expires_at, session.id_token});
    return session;
  }

  // Declared before world_, whose initialiser needs it for the realm's base URL; members are built
  // in declaration order.
  test::FakeBackend backend_;
  testing::AccountWorld world_;
};

// A stored token is good while more than 60 seconds remain: at 61 it is returned without a post,
// and moving the clock by one second makes the next call refresh.
TEST_F(AccessTokenTest, SixtyOneSecondsLeftIsValidSixtyIsNot) {
  auto session = seed(now() + 61);
  auto token = ensure();
  ASSERT_TRUE(token.ok()) << token.failure().message;
  EXPECT_EQ(token.value(), session.access_token);
  EXPECT_EQ(token_posts(), 0u);

  world_.clock.set(now() + 1);  // now exactly 60 seconds remain
  auto refreshed = ensure();
  ASSERT_TRUE(refreshed.ok()) << refreshed.failure().message;
  EXPECT_NE(refreshed.value(), session.access_token);
  ASSERT_EQ(token_posts(), 1u);
  const auto post = backend_.requests(kTokenPath)[0];
  // The exact text pins the field order and the absence of a client secret. Appending the refresh
  // token raw works while it has no character that form encoding would escape.
  EXPECT_EQ(post["body"], "grant_type=refresh_token&client_id=briva-assistant-desktop&refresh_token=" + session.refresh_token);
  EXPECT_EQ(post["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_FALSE(post["headers"].contains("authorization"));
}

TEST_F(AccessTokenTest, ARefreshIsCachedAndPersistedWithTheRotatedRefreshToken) {
  auto session = seed(now() - 1);
  auto token = ensure();
  ASSERT_TRUE(token.ok()) << token.failure().message;
  // The rotated refresh token reached the store: persisted in the background.
  ASSERT_TRUE(testing::wait_until([&] {
    auto saved = stored();
    return saved && saved->access_token == token.value();
  }));
  const auto saved = *stored();
  EXPECT_NE(saved.refresh_token, session.refresh_token);
  // The fake realm's tokens last 300 seconds, so moving the clock by 1000 below puts this bundle
  // past its expiry and forces the second refresh.
  EXPECT_EQ(saved.expires_at, now() + 300);
  ASSERT_TRUE(saved.id_token.has_value());
  // The old refresh token is spent; the stored one still works.
  world_.clock.set(now() + 1000);
  auto again = ensure();
  ASSERT_TRUE(again.ok()) << again.failure().message;
  EXPECT_EQ(token_posts(), 2u);
}

TEST_F(AccessTokenTest, ConcurrentCallersShareOneRefresh) {
  seed(now() - 1);
  // The 300 ms delay keeps the first refresh in flight while the other callers arrive. With an
  // instant answer, later callers could be served from the cache and the single post would prove
  // nothing about sharing.
  backend_.script({{"path", kTokenPath},
                   {"delay_ms", 300},
                   {"body", {{"access_token", "at-new"}, {"refresh_token", "rt-new"}, {"expires_in", 300}}}});
  std::vector<std::future<std::optional<AccessTokenResult>>> callers;
  // co_spawn needs a default-constructible result to complete with after an exception, which the
  // optional supplies. The app is a parameter and not a capture, so the coroutine doesn't depend
  // on the lambda's lifetime.
  auto one = [](shell::App& app) -> shell::Task<std::optional<AccessTokenResult>> { co_return co_await ensure_access_token(app); };
  for (int i = 0; i < 8; ++i) callers.push_back(boost::asio::co_spawn(world_.app().executor(), one(world_.app()), boost::asio::use_future));
  for (auto& caller : callers) {
    auto result = caller.get();
    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ(result->value(), "at-new");
  }
  EXPECT_EQ(token_posts(), 1u);
}

// Timeouts, throttling and server errors (408, 429, 500, 503) count as transient. The refusals
// 400, 401 and 403, and a 200 whose body yields no access token, are invalid.
TEST_F(AccessTokenTest, RealmAnswersAreTransientOrInvalid) {
  struct Case {
    const char* name;
    nlohmann::json rule;
    TokenFailure::Kind kind;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"408", {{"status", 408}, {"body", "slow"}}, TokenFailure::Kind::Transient, "refresh failed: refresh endpoint 408 Request Timeout: slow"},
      {"429", {{"status", 429}, {"body", "busy"}}, TokenFailure::Kind::Transient, "refresh failed: refresh endpoint 429 Too Many Requests: busy"},
      {"500", {{"status", 500}}, TokenFailure::Kind::Transient, "refresh failed: refresh endpoint 500 Internal Server Error: "},
      {"503", {{"status", 503}, {"body", "down"}}, TokenFailure::Kind::Transient, "refresh failed: refresh endpoint 503 Service Unavailable: down"},
      {"400", {{"status", 400}, {"body", {{"error", "invalid_grant"}}}}, TokenFailure::Kind::Invalid,
       R"(refresh failed: refresh endpoint 400 Bad Request: {"error":"invalid_grant"})"},
      {"401", {{"status", 401}}, TokenFailure::Kind::Invalid, "refresh failed: refresh endpoint 401 Unauthorized: "},
      {"403", {{"status", 403}}, TokenFailure::Kind::Invalid, "refresh failed: refresh endpoint 403 Forbidden: "},
      {"not JSON", {{"status", 200}, {"body", "<html>"}}, TokenFailure::Kind::Invalid, "refresh failed: parse response: token JSON: "},
      {"no access token", {{"status", 200}, {"body", {{"expires_in", 5}}}}, TokenFailure::Kind::Invalid,
       "refresh failed: parse response: missing access_token"},
  };
  for (const auto& c : cases) {
    backend_.reset();
    world_.runtime->set_cached_bundle(std::nullopt);
    const TokenBundle before{"at-old", "rt-old", now() - 1, std::nullopt};
    store(before);
    auto rule = c.rule;
    rule["path"] = kTokenPath;
    backend_.script(rule);
    auto result = ensure();
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.failure().kind, c.kind) << c.name;
    EXPECT_EQ(result.failure().message.rfind(c.message_start, 0), 0u) << c.name << ": " << result.failure().message;
    // Nothing is erased here, whatever the kind.
    EXPECT_EQ(stored(), std::optional<TokenBundle>(before)) << c.name;
  }
}

TEST_F(AccessTokenTest, ARevokedSessionAtTheRealmIsInvalid) {
  seed(now() - 1);
  testing::revoke_realm_sessions(backend_);
  auto result = ensure();
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.failure().transient());
  EXPECT_EQ(result.failure().message.rfind("refresh failed: refresh endpoint 400 Bad Request: ", 0), 0u) << result.failure().message;
  EXPECT_NE(result.failure().message.find("invalid_grant"), std::string::npos);
}

// These outcomes are settled before a request goes out. No bundle and no refresh token are
// invalid, while an unreadable store is transient, because the session may still be there.
TEST_F(AccessTokenTest, NoSessionNoRefreshTokenAndStoreErrors) {
  auto none = ensure();
  ASSERT_FALSE(none.ok());
  EXPECT_FALSE(none.failure().transient());
  EXPECT_EQ(none.failure().message, "not authenticated");

  world_.store->fail("kc-tokens", testing::FakeCredentialStore::Op::Get, platform::CredentialError::other("no bus"), 1);
  auto unreadable = ensure();
  ASSERT_FALSE(unreadable.ok());
  EXPECT_TRUE(unreadable.failure().transient());
  EXPECT_EQ(unreadable.failure().message, "чтение сессии: no bus");

  // With an expiry of now() no time remains, so the access token can't be used, and there is
  // nothing to refresh it with.
  store(TokenBundle{"at", std::nullopt, now(), std::nullopt});
  auto expired = ensure();
  ASSERT_FALSE(expired.ok());
  EXPECT_FALSE(expired.failure().transient());
  EXPECT_EQ(expired.failure().message, "session expired (no refresh token)");
  EXPECT_EQ(token_posts(), 0u);
}

// A refresh or id token that is absent, empty or of the wrong type keeps its old value. An
// expires_in of 120 is taken as it is, while an absent one, -5, 3.5 and the text "60" give a
// lifetime of 300 seconds.
TEST_F(AccessTokenTest, MissingTokensInTheAnswerKeepThePreviousOnes) {
  struct Case {
    const char* name;
    nlohmann::json answer;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
    std::uint64_t expires_in;
  };
  const std::vector<Case> cases = {
      {"nothing but the access token", {{"access_token", "n"}}, "rt-old", "id-old", 300},
      {"empty refresh and id tokens", {{"access_token", "n"}, {"refresh_token", ""}, {"id_token", ""}, {"expires_in", 120}}, "rt-old", "id-old", 120},
      {"new ones", {{"access_token", "n"}, {"refresh_token", "rt-new"}, {"id_token", "id-new"}, {"expires_in", -5}}, "rt-new", "id-new", 300},
      {"odd types", {{"access_token", "n"}, {"refresh_token", 7}, {"id_token", nullptr}, {"expires_in", 3.5}}, "rt-old", "id-old", 300},
      {"expires_in as text", {{"access_token", ""}, {"expires_in", "60"}}, "rt-old", "id-old", 300},
  };
  for (const auto& c : cases) {
    backend_.reset();
    // The previous case left a bundle in the cache that is good for 120 or 300 seconds; without
    // this line ensure() would return its token and skip the scripted answer.
    world_.runtime->set_cached_bundle(std::nullopt);
    store(TokenBundle{"at-old", "rt-old", now() - 1, "id-old"});
    backend_.script({{"path", kTokenPath}, {"body", c.answer}});
    auto result = ensure();
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.failure().message;
    // Checked in the cache, because the store is written later in the background.
    const auto cached = world_.runtime->cached_bundle();
    ASSERT_TRUE(cached.has_value()) << c.name;
    EXPECT_EQ(cached->access_token, c.answer["access_token"].get<std::string>()) << c.name;
    EXPECT_EQ(cached->refresh_token, c.refresh_token) << c.name;
    EXPECT_EQ(cached->id_token, c.id_token) << c.name;
    EXPECT_EQ(cached->expires_at, now() + c.expires_in) << c.name;
    // The refresh persists on the blocking pool; let it land before the next
    // case seeds the store, or it would overwrite that seed.
    ASSERT_TRUE(testing::wait_until([&] {
      const auto saved = stored();
      return saved && saved->access_token == cached->access_token && saved->expires_at == cached->expires_at;
    })) << c.name;
  }
}

// Cuts the refresh timeout from 15 seconds to 200 ms, so that a delayed answer runs into it
// quickly.
class SlowRealmTest : public AccessTokenTest {
 protected:
  SlowRealmTest() : AccessTokenTest(200ms) {}
};

TEST_F(SlowRealmTest, ATimeOutOrAnUnreachableRealmIsTransient) {
  const TokenBundle before{"at-old", "rt-old", now() - 1, std::nullopt};
  store(before);
  backend_.script({{"path", kTokenPath}, {"delay_ms", 1500}, {"body", {{"access_token", "late"}}}});
  const auto started = std::chrono::steady_clock::now();
  auto slow = ensure();
  // The bound sits between the 200 ms timeout and the 1500 ms answer: passing shows that the
  // client gave up by itself, with a second to spare for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1200ms);
  ASSERT_FALSE(slow.ok());
  EXPECT_TRUE(slow.failure().transient());
  EXPECT_EQ(slow.failure().message.rfind("refresh failed: refresh request: Timeout was reached", 0), 0u) << slow.failure().message;

  // A separate world has its own store, so the bundle is written again. Its realm is a local port
  // where nothing is expected to listen.
  testing::AccountWorld unreachable("http://127.0.0.1:9/realms/brivaneth/protocol/openid-connect");
  ASSERT_TRUE(write_stored_bundle(*unreachable.store, before).ok());
  auto down = run_task(unreachable.app(), ensure_access_token(unreachable.app()));
  ASSERT_FALSE(down.ok());
  EXPECT_TRUE(down.failure().transient());
  EXPECT_EQ(down.failure().message.rfind("refresh failed: refresh request: ", 0), 0u);
  EXPECT_EQ(read_stored_bundle(*unreachable.store).value(), std::optional<TokenBundle>(before));
}

TEST_F(AccessTokenTest, PersistFailuresWarnTwiceThenReportTheCount) {
  world_.runtime->set_cached_bundle(TokenBundle{"at", "rt", now() + 500, std::nullopt});
  world_.store->fail("kc-tokens", testing::FakeCredentialStore::Op::Set, platform::CredentialError::other("locked"), 3);
  auto& logs = testing::LogRecorder::installed();
  // The first two failures warn and the third logs an error with the count. The fourth call, after
  // the scripted failures ran out, succeeds and sets the counter back to 0.
  for (int i = 0; i < 3; ++i) persist_cache_snapshot(*world_.runtime);
  EXPECT_EQ(logs.count_containing(log::Level::Warn, "persist_cache_snapshot: запись keychain не удалась: не удалось сохранить вход: locked"), 2u);
  EXPECT_EQ(logs.count_containing(log::Level::Error,
                                  "persist_cache_snapshot: 3 записей keychain подряд не удались, сессия не переживёт перезапуск: "
                                  "не удалось сохранить вход: locked"),
            1u);
  EXPECT_EQ(world_.runtime->persist_failures.load(), 3u);
  persist_cache_snapshot(*world_.runtime);
  EXPECT_EQ(world_.runtime->persist_failures.load(), 0u);
  EXPECT_EQ(stored()->access_token, "at");
}

TEST_F(AccessTokenTest, ErrorTextsForTheInterface) {
  const std::string unavailable = "Сервер временно недоступен. Попробуйте ещё раз.";
  // The size is in UTF-8 bytes: 40 Cyrillic letters of two bytes plus 5 spaces and 2 full stops
  // make 87. A decomposed й or ё would change it.
  EXPECT_EQ(unavailable.size(), 87u);
  // A transient failure shows the general text and keeps the cause for the log; an invalid one
  // passes its own message on.
  EXPECT_EQ(token_error_message(TokenFailure::make_transient("refresh failed: x")), unavailable);
  EXPECT_EQ(testing::LogRecorder::installed().count_containing(log::Level::Warn,
                                                               "transient token failure (UI: сервер недоступен): refresh failed: x"),
            1u);
  EXPECT_EQ(token_error_message(TokenFailure::make_invalid("not authenticated")), "not authenticated");
}

TEST_F(AccessTokenTest, AuthorizedRequestsCarrySecretClientHeadersAndBearer) {
  auto missing = run_task(world_.app(), authorized_request(world_.app(), net::http_request(net::HttpMethod::Get, backend_.base_url() + "/api/kb")));
  EXPECT_EQ(missing.error(), "нужен вход в аккаунт для базы знаний: not authenticated");

  store(TokenBundle{"at-live", "rt", now() + 600, std::nullopt});
  auto ready = run_task(world_.app(), authorized_request(world_.app(), net::http_request(net::HttpMethod::Get, backend_.base_url() + "/api/kb")));
  ASSERT_TRUE(ready.ok()) << ready.error();
  std::vector<std::string> names;
  for (const auto& header : ready->headers()) names.push_back(header.name);
  // The secret and the fingerprint may be absent where the tests run, so the expected list is
  // built from what the functions return. The comparison fixes the order as well.
  const auto secret = app_secret();
  std::vector<std::string> expected;
  if (secret) expected.push_back("X-App-Secret");
  for (const char* name : {"X-Client-OS", "X-Client-Arch", "X-App-Version"}) expected.push_back(name);
  if (device_fingerprint()) expected.push_back("X-Device-Fingerprint");
  expected.push_back("Authorization");
  EXPECT_EQ(names, expected);
  EXPECT_EQ(ready->headers().back().value, "Bearer at-live");
  EXPECT_TRUE(ready->headers().back().sensitive);
  if (secret) {
    EXPECT_TRUE(ready->headers().front().sensitive);
  }
}

TEST(AsyncMutexTest, WaitersTakeTurnsAndACancelledWaiterNeverHoldsTheLock) {
  testing::TempDir dir;
  auto app = testing::make_test_app(dir.path(), {}).app;
  AsyncMutex mutex;
  ASSERT_TRUE(mutex.try_lock());

  // A waiter given up after 50 ms leaves the queue.
  auto impatient = [&]() -> shell::Task<bool> {
    // timeout_after yields no value when the time runs out. Were the abandoned waiter left in the
    // queue, the unlock below could hand it the lock and waiter 1 would hang.
    auto got = co_await net::timeout_after(50ms, mutex.lock());
    co_return got.has_value();
  };
  EXPECT_FALSE(run_task(*app, impatient()));

  std::vector<int> order;
  std::mutex order_mutex;
  // The coroutines reach mutex, order and this lambda by reference, so those must outlive them;
  // the get() calls below see to that.
  auto waiter = [&](int id) -> shell::Task<int> {
    auto guard = co_await mutex.lock();
    std::lock_guard lock(order_mutex);
    order.push_back(id);
    co_return id;
  };
  auto first = boost::asio::co_spawn(app->executor(), waiter(1), boost::asio::use_future);
  // The pauses let waiter 1 enter the queue before waiter 2, which the expected order {1, 2} rests
  // on.
  std::this_thread::sleep_for(20ms);
  auto second = boost::asio::co_spawn(app->executor(), waiter(2), boost::asio::use_future);
  std::this_thread::sleep_for(20ms);
  mutex.unlock();
  EXPECT_EQ(first.get(), 1);
  EXPECT_EQ(second.get(), 2);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // Everyone let go: the lock is free again.
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
}  // namespace briva::account
