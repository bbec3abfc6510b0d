// Browser sign-in and re-authentication against the fake backend, which
// plays the web site's exchange endpoint (scripted) and the realm; the test
// plays the browser by calling the loopback listener itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "account/account_session.hpp"
#include "account/commands.hpp"
#include "account/fresh_reauthentication.hpp"
#include "account/identity.hpp"
#include "account/pkce.hpp"
#include "account/sign_in.hpp"
#include "account/token_store.hpp"
#include "account_test_support.hpp"
#include "session_world.hpp"
#include "support/program_process.hpp"

namespace briva::account {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

const std::string kExchangePath = "/api/v1/auth/desktop/exchange";
const std::string kUserinfoPath = "/realms/brivaneth/protocol/openid-connect/userinfo";

// The command under test blocks until its callback arrives, so login() and reauthenticate() run it
// on a second thread while the test thread acts as the browser through come_back().
class SignInTest : public ::testing::Test {
 protected:
  // The log recorder and the proof outlive a single test. A leftover would spoil the log counts
  // and the checks that no proof exists.
  SignInTest() {
    testing::LogRecorder::installed().clear();
    clear_fresh_reauthentication();
  }

  // The exchange endpoint answers with a session the fake realm minted.
  testing::RealmSession script_exchange(const nlohmann::json& session_request) {
    // The session is minted by the same backend that answers the userinfo requests, so it knows
    // the access token when the program presents it.
    auto session = testing::start_realm_session(backend_, session_request);
    nlohmann::json body = {{"access_token", session.access_token}, {"refresh_token", session.refresh_token},
                           {"expires_in", session.expires_in}, {"token_type", "Bearer"}};
    // The field is left out, not sent as null, when the session has no ID token.
    if (session.id_token) body["id_token"] = *session.id_token;
    // Without a "times" entry the script answers more than once; the test with two runs needs it
    // for both exchanges.
    backend_.script({{"method", "POST"}, {"path", kExchangePath}, {"status", 200}, {"body", body}});
    return session;
  }

  // A future from std::async waits in its destructor, so a test that leaves without calling
  // come_back() hangs until the login deadline passes. The arguments are captured by value because
  // the caller's may be gone by the time the thread reads them.
  std::future<records::JsonResult> login(const std::string& window = "home", std::optional<std::string> locale = std::nullopt) {
    return std::async(std::launch::async, [this, window, locale] {
      return run_task(*world_.app, keycloak_login(world_.context(window), locale, world_.hooks()));
    });
  }
  std::future<records::JsonResult> reauthenticate(const std::string& window = "home") {
    return std::async(std::launch::async, [this, window] {
      return run_task(*world_.app, keycloak_reauthenticate(world_.context(window), std::nullopt, world_.hooks()));
    });
  }

  // Plays the browser's return to the listener of opened URL `index`, with
  // the state the program sent unless `query` is given whole.
  test::HttpReply come_back(std::size_t index, const std::string& extra = "code=the-code", std::optional<std::string> query = std::nullopt) {
    // The index counts all URLs this browser was given, not those of one run: the second run in a
    // test is index 1. The call waits, as the command may still be starting on its own thread.
    auto opened = world_.browser->wait_opened(index);
    if (!opened) throw std::runtime_error("no browser URL was opened");
    const auto redirect_uri = testing::query_value(*opened, "redirect_uri");
    const auto state = testing::query_value(*opened, "state");
    // A given query replaces everything, the state included. Otherwise the run's state is
    // appended, as in "code=the-code&state=...".
    return test::http_request("GET", redirect_uri + "?" + (query ? *query : extra + "&state=" + state));
  }

  // Reads the credential store and not the runtime's cache, so comparing it with cached_bundle()
  // checks that the two agree.
  std::optional<TokenBundle> stored() { return read_stored_bundle(*world_.store).value(); }
  std::size_t logged(log::Level level, const std::string& text) const {
    return testing::LogRecorder::installed().count_containing(level, text);
  }

  // Must come before world_, which is built from this backend's address.
  test::FakeBackend backend_;
  testing::SessionWorld world_{testing::realm_base(backend_), backend_.base_url()};
};

TEST_F(SignInTest, SignsInStoresTheSessionAndCleansUpInOrder) {
  // The scripted browser now only notes the URLs, and the test sends the callback itself.
  world_.browser->set_playing(false);
  {
    // The inner scope gives the claims lock back before the run starts, because the run has to
    // clear this same cache.
    auto claims = world_.runtime->lock_user_claims_cache();
    world_.runtime->user_claims_cache = UserClaimsEntry{AuthUser{"someone-else"}, "old-token", 1};
  }
  // Planted, like the claims above, to show that a sign-in removes what belonged to the earlier
  // account.
  fill_fresh_reauthentication({"old-proof", 1});
  const auto before = account_session_snapshot();
  auto session = script_exchange({{"sub", "user-1"}, {"claims", {{"email", "a@example.test"}, {"name", "Ada"}}}});

  auto reply = login("home", "de");
  // Must come before reply.get(), which would otherwise wait for a callback that nobody sends.
  auto page = come_back(0);
  auto result = reply.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value().dump(),
            R"({"sub":"user-1","name":"Ada","email":"a@example.test","email_verified":null,"preferred_username":null,"picture":null})");

  // The browser was sent to the web site's sign-in page, in German.
  const auto opened = world_.browser->opened().at(0);
  const auto redirect_uri = testing::query_value(opened, "redirect_uri");
  EXPECT_EQ(opened.rfind(backend_.base_url() + "/login?desktop=1&redirect_uri=http%3a%2f%2f127.0.0.1%3a", 0), 0u) << opened;
  EXPECT_EQ(testing::query_value(opened, "ui_locale"), "de");
  EXPECT_EQ(testing::query_value(opened, "code_challenge_method"), "S256");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<h1>Angemeldet</h1>"), std::string::npos);

  // The code went to the web site with the verifier that fits the challenge.
  auto exchanges = backend_.requests(kExchangePath);
  ASSERT_EQ(exchanges.size(), 1u);
  const auto body = nlohmann::json::parse(exchanges[0]["body"].get<std::string>());
  // The whole prefix is compared, so the order of the fields in the body is fixed as well.
  EXPECT_EQ(exchanges[0]["body"].get<std::string>().rfind(R"({"code":"the-code","code_verifier":")", 0), 0u);
  EXPECT_EQ(body["redirect_uri"], redirect_uri);
  // Hashing the verifier that was sent must give the challenge from the browser URL. This ties the
  // two halves of PKCE to the same run.
  EXPECT_EQ(code_challenge_s256(body["code_verifier"].get<std::string>()), testing::query_value(opened, "code_challenge"));
  EXPECT_FALSE(exchanges[0]["headers"].contains("authorization"));
  EXPECT_FALSE(exchanges[0]["headers"].contains("x-app-secret"));

  // Stored and cached; the other account's claims and the old proof are gone.
  ASSERT_TRUE(stored().has_value());
  EXPECT_EQ(stored()->refresh_token, session.refresh_token);
  EXPECT_EQ(world_.runtime->cached_bundle(), stored());
  {
    auto claims = world_.runtime->lock_user_claims_cache();
    EXPECT_FALSE(world_.runtime->user_claims_cache.has_value());
  }
  EXPECT_FALSE(peek_fresh_reauthentication().has_value());

  EXPECT_TRUE(world_.home->is_minimized());
  // The home hook comes before the cancelled listener, and both happen while the transition is
  // still open. The count may drop to 0 only once the clean-up is done.
  EXPECT_EQ(world_.log->events(), (std::vector<std::string>{"home transitions=1", "cancel listener transitions=1"}));
  const auto after = account_session_snapshot();
  EXPECT_EQ(after.transitions_in_progress, 0u);
  // One complete sign-in moves the epoch on by exactly two.
  EXPECT_EQ(after.session_epoch, before.session_epoch + 2);
  EXPECT_EQ(logged(log::Level::Info, "keycloak_login: authenticated"), 1u);
  // The warm-ups reached the web site and the realm.
  EXPECT_FALSE(backend_.wait_for_requests("/login", 1).empty());
  EXPECT_FALSE(backend_.wait_for_requests(kUserinfoPath, 1).empty());
}

TEST_F(SignInTest, ARedirectThatIsNotAGoodCallbackEndsTheRunWithoutAnExchange) {
  world_.browser->set_playing(false);
  // The exchange is ready to succeed, so a run that wrongly went on would sign in and be caught by
  // the checks after the loop.
  script_exchange({{"sub", "user-1"}});
  struct Case {
    std::string name;
    std::optional<std::string> query;  // whole; else "<extra>&state=<the run's state>"
    std::string extra;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"refused", std::nullopt, "error=access_denied", "keycloak error: access_denied — unknown error"},
      {"refused with a code", std::nullopt, "error=access_denied&code=c&error_description=No+thanks", "keycloak error: access_denied — No thanks"},
      {"no code", std::nullopt, "session_state=x", "no authorization code in redirect"},
  };
  // Each run opens one more URL, so the case number is also the index that come_back() needs.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Each case compares the whole log, so the events of the case before must be gone.
    world_.log->clear();
    auto reply = login();
    auto page = come_back(i, c.extra, c.query);
    auto result = reply.get();
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.text) << c.name;
    EXPECT_NE(page.body.find("<h1>Sign-in failed</h1>"), std::string::npos) << c.name;
    EXPECT_EQ(world_.log->events(), (std::vector<std::string>{"home transitions=1", "cancel listener transitions=1"})) << c.name;
  }
  EXPECT_TRUE(backend_.requests(kExchangePath).empty());
  EXPECT_FALSE(stored().has_value());
  EXPECT_EQ(account_session_snapshot().transitions_in_progress, 0u);
}

TEST_F(SignInTest, ACallbackWithoutTheRunsStateGetsTheFailurePageAndTheWaitGoesOn) {
  world_.browser->set_playing(false);
  script_exchange({{"sub", "user-1"}});
  auto reply = login();
  // Covers a foreign state, none, and an empty one beside an error. In the last query the final
  // duplicate wins, so its state counts as empty. A local process that guesses the port must not
  // be able to end the run with any of these.
  for (const std::string query : {"code=c&state=forged", "code=c", "error=access_denied&state=", "code=c&state=forged&state="}) {
    // Index 0 throughout: the same run and the same listener are still waiting.
    auto page = come_back(0, "", query);
    EXPECT_EQ(page.status, 200) << query;
    EXPECT_NE(page.body.find("<h1>Sign-in failed</h1>"), std::string::npos) << query;
    // A wait of 0 ms only polls, and timeout means that the command has not finished.
    EXPECT_EQ(reply.wait_for(0ms), std::future_status::timeout) << query << ": another process ended the sign-in";
  }
  auto page = come_back(0);
  EXPECT_NE(page.body.find("<h1>Signed in</h1>"), std::string::npos) << page.body;
  auto result = reply.get();
  ASSERT_TRUE(result.ok()) << result.error();
  // A single exchange shows that none of the forged codes was sent on.
  EXPECT_EQ(backend_.requests(kExchangePath).size(), 1u);
}

TEST_F(SignInTest, AFaviconRequestDoesNotEndTheWait) {
  world_.browser->set_playing(false);
  script_exchange({{"sub", "user-1"}});
  auto reply = login();
  const auto opened = *world_.browser->wait_opened(0);
  const auto redirect_uri = testing::query_value(opened, "redirect_uri");
  const auto base = redirect_uri.substr(0, redirect_uri.size() - std::string("/callback").size());
  auto icon = test::http_request("GET", base + "/favicon.ico");
  // Browsers ask for an icon on their own. The listener answers with the failure page but must not
  // take the request for the callback.
  EXPECT_EQ(icon.status, 200);
  EXPECT_NE(icon.body.find("Sign-in failed"), std::string::npos);
  come_back(0);
  auto result = reply.get();
  EXPECT_TRUE(result.ok()) << result.error();
}

TEST_F(SignInTest, ExchangeFailuresAreTheCommandsText) {
  world_.browser->set_playing(false);
  // Each script serves one request, so the first run meets the 401 and the second the 200 without
  // an access token. A success status alone is not enough.
  backend_.script({{"method", "POST"}, {"path", kExchangePath}, {"status", 401}, {"body", "no"}, {"times", 1}});
  backend_.script({{"method", "POST"}, {"path", kExchangePath}, {"status", 200}, {"body", {{"token_type", "Bearer"}}}, {"times", 1}});
  std::size_t run = 0;
  for (const std::string expected : {"token endpoint 401 Unauthorized: no", "missing access_token"}) {
    auto reply = login();
    come_back(run++);
    auto result = reply.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), expected);
  }
  EXPECT_FALSE(stored().has_value());
}

TEST_F(SignInTest, TheIdentityComesFromTheIdTokenElseFromUserinfo) {
  world_.browser->set_playing(false);
  struct Case {
    std::string name;
    nlohmann::json session;
    bool userinfo;
    std::size_t debug_lines;
  };
  // The ID token is preferred because it needs no further request. Userinfo is asked when the
  // token is missing or was issued by another realm.
  const std::vector<Case> cases = {
      {"ID token", {{"sub", "u-1"}}, false, 0},
      {"no ID token", {{"sub", "u-2"}, {"id_token", false}}, true, 0},
      {"ID token of another realm", {{"sub", "u-3"}, {"realm", "other"}}, true, 1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Starts each case afresh: an exchange script or userinfo request left from the case before
    // would give the wrong session or a wrong count.
    backend_.reset();
    testing::LogRecorder::installed().clear();
    auto session = testing::start_realm_session(backend_, c.session);
    nlohmann::json body = {{"access_token", session.access_token}, {"refresh_token", session.refresh_token}, {"expires_in", 300}};
    if (session.id_token) body["id_token"] = *session.id_token;
    backend_.script({{"method", "POST"}, {"path", kExchangePath}, {"status", 200}, {"body", body}});
    auto reply = login();
    come_back(i);
    auto result = reply.get();
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    EXPECT_EQ(result.value()["sub"], c.session["sub"]) << c.name;
    std::size_t with_bearer = 0;  // the warm-up asks without one
    // Only requests with an authorization header count as a lookup of the identity.
    for (const auto& request : backend_.requests(kUserinfoPath)) with_bearer += request["headers"].contains("authorization") ? 1 : 0;
    EXPECT_EQ(with_bearer, c.userinfo ? 1u : 0u) << c.name;
    // The line is logged when an ID token was there but could not be used. Its plain absence, as
    // in the second case, is not noted.
    EXPECT_EQ(logged(log::Level::Debug, "keycloak_login: id_token decode failed (id_token iss mismatch) — userinfo fallback"), c.debug_lines)
        << c.name;
  }
}

TEST_F(SignInTest, EarlyFailuresCleanUpOnlyWhatWasStarted) {
  // The listener is the first thing to fail, so there is nothing to cancel and no browser to open:
  // the log stays empty.
  world_.listener->fail_start("Address already in use");
  auto result = login().get();
  EXPECT_EQ(result.error(), "oauth server: Address already in use");
  EXPECT_TRUE(world_.log->events().empty());
  EXPECT_TRUE(world_.browser->opened().empty());
  EXPECT_EQ(account_session_snapshot().transitions_in_progress, 0u);

  // A second world, since the failure set on the first listener stays in force.
  testing::SessionWorld other(testing::realm_base(backend_), backend_.base_url());
  other.browser->fail_with("no browser here");
  auto refused = run_task(*other.app, keycloak_login(other.context(), std::nullopt, other.hooks()));
  EXPECT_EQ(refused.error(), "open browser: no browser here");
  // Here the listener was already running and is cancelled. The home hook is not called, because
  // no browser was opened.
  EXPECT_EQ(other.log->events(), std::vector<std::string>{"cancel listener transitions=1"});
  EXPECT_EQ(account_session_snapshot().transitions_in_progress, 0u);
}

TEST_F(SignInTest, ToldNotToOpenPagesItPrintsTheSignInAddressAndWaitsForIt) {
  testing::SessionWorld printing(testing::realm_base(backend_), backend_.base_url(), false);
  printing.browser->set_playing(false);
  script_exchange({{"sub", "user-1"}, {"claims", {{"name", "Ada"}}}});
  // The lambda holds printing by reference. reply is declared later and so destroyed first, and
  // its destructor waits for the thread, which keeps the reference valid.
  auto reply = std::async(std::launch::async,
                          [&] { return run_task(*printing.app, keycloak_login(printing.context(), std::nullopt, printing.hooks())); });
  std::string printed;
  // The address is printed from the command's thread, so the test polls for it. The prefix picks
  // this line out of whatever else the app announces.
  ASSERT_TRUE(testing::wait_until([&] {
    for (const auto& line : printing.announced())
      if (line.starts_with("sign-in: ")) printed = line;
    return !printed.empty();
  }));
  ASSERT_EQ(printed.rfind("sign-in: " + backend_.base_url() + "/login?desktop=1&", 0), 0u) << printed;
  EXPECT_TRUE(printing.browser->opened().empty()) << "nothing is opened by the program";

  // The user opens the printed address by hand and comes back.
  const auto url = printed.substr(std::string("sign-in: ").size());
  // The printed address alone must be enough to finish: both the listener's address and the state
  // are taken from it.
  const auto back = test::http_request("GET", testing::query_value(url, "redirect_uri") + "?code=the-code&state=" +
                                                  testing::query_value(url, "state"));
  EXPECT_EQ(back.status, 200);
  auto result = reply.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value()["sub"], "user-1");
}

// Every local user can read the opener's command line: it carries the path
// of a page only this user may read, never the run's state or challenge.
TEST_F(SignInTest, TheSignInAddressStaysOffTheOpenersCommandLine) {
  script_exchange({{"sub", "user-1"}, {"claims", {{"name", "Ada"}}}});
  auto reply = login();
  EXPECT_EQ(come_back(0).status, 200);
  ASSERT_TRUE(reply.get().ok());
  namespace fs = std::filesystem;
  // arguments() holds what the opener was handed, here a file path, while opened() holds the
  // address that the page leads to.
  const fs::path argument = world_.browser->arguments().at(0);
  const auto address = world_.browser->opened().at(0);
  EXPECT_EQ(argument.filename(), "launch-sign-in.html");
  EXPECT_EQ(address.rfind(backend_.base_url() + "/login?desktop=1&", 0), 0u) << "the page leads to the sign-in";
  // It is the values that must not appear, so each is looked up in the real address and searched
  // for in the path.
  for (const char* secret : {"state", "code_challenge", "redirect_uri"})
    EXPECT_EQ(argument.string().find(testing::query_value(address, secret)), std::string::npos) << secret;
  // Masking with perms::all keeps just the nine access bits. The file must be exactly 0600 and its
  // folder 0700: one extra bit for group or others fails the test.
  EXPECT_EQ(fs::status(argument).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(argument.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(SignInTest, NoAnswerWithinTheDeadlineIsATimeout) {
  world_.browser->set_playing(false);
  // Short enough to run out at once, as no callback is ever sent. The error text still says 120 s.
  world_.settings->login_deadline = 150ms;
  auto result = login().get();
  EXPECT_EQ(result.error(), "login timeout (120 s)");
  EXPECT_EQ(world_.log->events(), (std::vector<std::string>{"home transitions=1", "cancel listener transitions=1"}));
  // The listener is gone with the run.
  const auto redirect_uri = testing::query_value(world_.browser->opened().at(0), "redirect_uri");
  // Status 0 is no HTTP status: the request got no answer, so a late callback finds nothing
  // listening.
  EXPECT_EQ(test::http_request("GET", redirect_uri + "?code=late").status, 0);
}

TEST_F(SignInTest, ADroppedTaskStillCleansUp) {
  world_.browser->set_playing(false);
  boost::asio::cancellation_signal signal;
  std::promise<void> ended;
  auto ended_future = ended.get_future();
  // Wraps the command so that the promise is kept whether the run returns or throws. The run and
  // the promise are parameters because a coroutine keeps those in its own frame.
  auto task = [](shell::Task<records::JsonResult> run, std::promise<void> done) -> shell::Task<void> {
    try {
      (void)co_await std::move(run);
    } catch (...) {
    }
    // Boost 1.81's co_spawn awaits once more after the task body and throws
    // there if the cancellation is still set, which would end the process.
    co_await boost::asio::this_coro::reset_cancellation_state();
    done.set_value();
  };
  // A cancellation signal is not thread-safe: it is emitted on the strand the
  // task runs on, never beside it on another runtime thread.
  auto strand = boost::asio::make_strand(world_.app->executor());
  boost::asio::co_spawn(strand, task(keycloak_login(world_.context(), std::nullopt, world_.hooks()), std::move(ended)),
                        boost::asio::bind_cancellation_slot(signal.slot(), boost::asio::detached));
  // The run must have reached the browser step before it is cancelled; otherwise there would be no
  // listener to clean up.
  ASSERT_TRUE(world_.browser->wait_opened(0).has_value());
  ASSERT_TRUE(testing::wait_until([] { return account_session_snapshot().transitions_in_progress == 1; }));
  // The signal is held by reference, so the wait on ended_future below also keeps it alive until
  // the emission has done its work.
  boost::asio::post(strand, [&] { signal.emit(boost::asio::cancellation_type::terminal); });
  ASSERT_EQ(ended_future.wait_for(5s), std::future_status::ready);
  // The same events in the same order as after a success or a timeout: being cancelled must not
  // skip any clean-up.
  EXPECT_EQ(world_.log->events(), (std::vector<std::string>{"home transitions=1", "cancel listener transitions=1"}));
  EXPECT_EQ(account_session_snapshot().transitions_in_progress, 0u);
}

TEST_F(SignInTest, TwoRunsAtOnceEachEndOnTheirOwn) {
  world_.browser->set_playing(false);
  script_exchange({{"sub", "user-1"}});
  auto first = login();
  auto second = login();
  ASSERT_TRUE(world_.browser->wait_opened(1).has_value());
  ASSERT_TRUE(testing::wait_until([] { return account_session_snapshot().transitions_in_progress == 2; }));
  // Separate ports and states keep the runs apart, so a callback for one cannot be taken by the
  // other.
  EXPECT_NE(testing::query_value(world_.browser->opened()[0], "redirect_uri"), testing::query_value(world_.browser->opened()[1], "redirect_uri"));
  EXPECT_NE(testing::query_value(world_.browser->opened()[0], "state"), testing::query_value(world_.browser->opened()[1], "state"));
  // Either run may have opened its browser first; each ends on its own callback.
  come_back(1);
  // One run is finished and the other still open, so the transitions are counted and not merely
  // flagged.
  EXPECT_TRUE(testing::wait_until([] { return account_session_snapshot().transitions_in_progress == 1; }));
  come_back(0);
  // Which future belongs to which URL is unknown, so both are read only after both callbacks were
  // sent.
  EXPECT_TRUE(first.get().ok());
  EXPECT_TRUE(second.get().ok());
  EXPECT_EQ(account_session_snapshot().transitions_in_progress, 0u);
}

TEST_F(SignInTest, OnlyTheHomeWindowMaySignIn) {
  fill_fresh_reauthentication({"proof", 7});
  // The epoch, the store calls and the planted proof together show that the refusal comes before
  // the command touches anything. Even a read of the store would fail the test.
  const auto before = account_session_snapshot();
  for (const auto& window : {"main", "meeting-prompt"}) {
    EXPECT_EQ(login(window).get().error(), "unauthorized: home window only");
    EXPECT_EQ(reauthenticate(window).get().error(), "unauthorized: home window only");
  }
  EXPECT_EQ(account_session_snapshot().session_epoch, before.session_epoch);
  EXPECT_TRUE(world_.browser->opened().empty());
  EXPECT_TRUE(world_.store->calls().empty());
  EXPECT_EQ(peek_fresh_reauthentication()->id_token, "proof");
}

// ---- re-authentication

class ReauthenticationTest : public SignInTest {
 protected:
  // The base fixture is built first, so the backend and the world are ready. The session is
  // written straight to the store, as if left by an earlier start of the program, and expires in
  // 300 seconds.
  ReauthenticationTest() {
    world_.browser->set_playing(false);
    auto session = testing::start_realm_session(backend_, {{"sub", "user-1"}});
    signed_in_ = TokenBundle{session.access_token, session.refresh_token, testing_now() + 300, session.id_token};
    // EXPECT and not ASSERT, because GoogleTest's fatal checks cannot be used in a constructor.
    EXPECT_TRUE(write_stored_bundle(*world_.store, signed_in_).ok());
  }
  static std::uint64_t testing_now() { return unix_now_secs(); }
  TokenBundle signed_in_;
};

TEST_F(ReauthenticationTest, TheSameAccountFillsTheProof) {
  // The same user but a new session, so the tokens differ from signed_in_ and the checks below can
  // tell which one was kept.
  auto fresh = script_exchange({{"sub", "user-1"}});
  auto reply = reauthenticate();
  come_back(0);
  auto result = reply.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value()["sub"], "user-1");
  const auto opened = world_.browser->opened().at(0);
  EXPECT_EQ(opened.rfind(testing::realm_base(backend_) + "/auth?client_id=briva-assistant-desktop&redirect_uri=", 0), 0u) << opened;
  EXPECT_NE(opened.find("&max_age=0&prompt=login&ui_locales=en"), std::string::npos);
  auto proof = peek_fresh_reauthentication();
  ASSERT_TRUE(proof.has_value());
  EXPECT_EQ(proof->id_token, *fresh.id_token);
  // The proof's time was taken earlier, inside the run, so a few seconds of difference are
  // allowed.
  EXPECT_NEAR(static_cast<double>(proof->obtained_at), static_cast<double>(unix_now_secs()), 5.0);
  EXPECT_EQ(stored()->refresh_token, fresh.refresh_token);
}

TEST_F(ReauthenticationTest, AnotherAccountIsRefusedAndTheSessionOfTheBrowserStepStays) {
  script_exchange({{"sub", "user-2"}});
  fill_fresh_reauthentication({"old", 1});
  auto reply = reauthenticate();
  ASSERT_TRUE(world_.browser->wait_opened(0).has_value());
  // The old proof is gone once the browser opens, not only at the end, so it cannot serve while a
  // new one is pending.
  EXPECT_FALSE(peek_fresh_reauthentication().has_value());
  // A refresh while the user is in the browser rotates the stored tokens.
  TokenBundle refreshed = signed_in_;
  refreshed.access_token = "refreshed-access";
  refreshed.refresh_token = "refreshed-refresh";
  ASSERT_TRUE(save_login_tokens(*world_.runtime, refreshed).ok());
  // Forgets the write just made by the refresh, so that only the calls after the callback are
  // examined.
  world_.store->clear_calls();
  come_back(0);
  auto result = reply.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Подтвердите вход в тот же аккаунт.");
  EXPECT_EQ(stored(), refreshed);
  EXPECT_EQ(world_.runtime->cached_bundle(), refreshed);
  EXPECT_FALSE(peek_fresh_reauthentication().has_value());
  // The other account was refused before anything was written: neither its
  // tokens nor a restore ever reached the store.
  for (const auto& call : world_.store->calls()) EXPECT_EQ(call.rfind("set", 0), std::string::npos) << call;
}

// A store that takes one write and refuses the next: a restore after the
// other account's tokens were written would fail and leave them in place.
TEST_F(ReauthenticationTest, AnotherAccountStaysOutWhenARestoreCouldNotBeWritten) {
  script_exchange({{"sub", "user-2"}});
  auto reply = reauthenticate();
  ASSERT_TRUE(world_.browser->wait_opened(0).has_value());
  // Covers each entry the session occupies in the store, so no part of it could be restored
  // unnoticed.
  for (const auto& [account, value] : world_.store->entries())
    world_.store->fail(account, testing::FakeCredentialStore::Op::Set, platform::CredentialError{platform::CredentialError::Kind::Other, "store locked"}, 0, 1);
  come_back(0);
  EXPECT_EQ(reply.get().error(), "Подтвердите вход в тот же аккаунт.");
  EXPECT_EQ(stored(), signed_in_);
  // The cache must agree with the store, or the program would go on with B's tokens until it
  // restarts.
  EXPECT_EQ(world_.runtime->cached_bundle(), signed_in_);
  // Asks the runtime whose session it holds, which checks the owner as the program sees it and not
  // just the stored bytes.
  auto owner = session_identity(*world_.runtime);
  ASSERT_TRUE(owner.ok()) << owner.error();
  EXPECT_EQ(*owner, "user-1");
}

TEST_F(ReauthenticationTest, ARunThatNeverWroteTheStoreLeavesItAlone) {
  // Drops the writes made by the fixture's constructor, which would otherwise look like writes of
  // this run.
  world_.store->clear_calls();
  auto reply = reauthenticate();
  come_back(0, "error=access_denied");
  EXPECT_EQ(reply.get().error(), "keycloak error: access_denied — unknown error");
  for (const auto& call : world_.store->calls()) EXPECT_EQ(call.rfind("set", 0), std::string::npos) << call;
  EXPECT_EQ(stored(), signed_in_);
}

TEST_F(ReauthenticationTest, NeedsAStoredSessionWithAnIdToken) {
  ASSERT_TRUE(clear_stored_session(*world_.runtime).ok());
  // The three refusals differ in cause: no session at all, one without an ID token, and one whose
  // ID token cannot be read. Without a readable token there is no account to compare the new login
  // with.
  EXPECT_EQ(reauthenticate().get().error(), "current session is unavailable");
  ASSERT_TRUE(save_login_tokens(*world_.runtime, TokenBundle{"at", "rt", unix_now_secs() + 300, std::nullopt}).ok());
  EXPECT_EQ(reauthenticate().get().error(), "current session cannot be bound to reauthentication");
  ASSERT_TRUE(save_login_tokens(*world_.runtime, TokenBundle{"at", "rt", unix_now_secs() + 300, "not-a-jwt"}).ok());
  EXPECT_EQ(reauthenticate().get().error(), "current session cannot be bound to reauthentication");
  // All three runs ended before the browser step, which is why none of them needed a come_back().
  EXPECT_TRUE(world_.browser->opened().empty());
}

}  // namespace
}  // namespace briva::account
