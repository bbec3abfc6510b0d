// meetings_api_request against the fake backend: what reaches the backend
// for each family, the full-v1 contract, the failure texts, the capture
// drain before a meeting starts and the wipe after the account is deleted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "account/commands.hpp"
#include "account/meetings_proxy.hpp"
#include "history/recovery_key.hpp"
#include "proxy_world.hpp"

namespace briva::account {
namespace {

using shell::Json;
using testing::run_task;

// One id serves as path segment, as the overlay's bound meeting and as the journal's id, so routes
// and finalizer calls are compared against the same value.
const std::string kMeetingsProxyMeeting = "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c";
const std::string kRequestId = "11111111-2222-4333-8444-555555555555";
// Sixty-four lower-case hex digits, the length of a SHA-256 in hex. The contract test changes one
// digit of a copy, so the letter case is the only thing wrong with that receipt.
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// GoogleTest builds a new fixture for each test, so recorded requests, scripted answers and
// journals start afresh, with user-1 already signed in.
class MeetingsProxyTest : public ::testing::Test {
 protected:
  MeetingsProxyTest() { world_.sign_in(); }

  // Runs one request to its end, so a test may look at the backend's record straight afterwards.
  // The default window is "home", which several routes below insist on; a test names another
  // window to probe that rule.
  records::JsonResult call(const std::string& method, const std::string& path, Json body = nullptr, const std::string& window = "home") {
    return run_task(world_.app(), meetings_api_request(world_.context(window), method, path, std::move(body)));
  }
  // An empty path returns every recorded request. A given path does not match longer ones: the
  // contract test counts one request for ".../ask" although ".../ask/full-context" was called too.
  Json requests(const std::string& path = {}) { return world_.backend.requests(path); }

  testing::ProxyWorld world_;
};

TEST_F(MeetingsProxyTest, ForwardsWithTheSessionAndClientHeadersAndTheSecretOnlyWhereDue) {
  auto listed = call("GET", "/api/meetings?limit=5");
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed.value(), Json::array()) << "the fake backend's list, with no meeting registered";
  ASSERT_TRUE(call("GET", "/api/mcp/key?auto_create=false").ok());
  ASSERT_TRUE(call("POST", "/api/kb/upload-text", Json{{"profile_id", "base"}, {"doc_name", "d.txt"}, {"text", "t"}, {"original_bytes", 1}}, "main").ok());
  // Only this route needs a scripted answer; the other three calls use what the fake backend
  // answers by itself.
  world_.backend.script({{"method", "PATCH"}, {"path", "/api/profiles/p-1"}, {"body", Json::object()}});
  ASSERT_TRUE(call("PATCH", "/api/profiles/p-1", Json{{"name", "n"}, {"z", 1}, {"a", 2}}, "meeting-prompt").ok());

  const auto all = requests();
  // One request for each call. An ASSERT, because the checks below index all[0] to all[3] and rely
  // on this order.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(testing::request_lines(all), (std::vector<std::pair<std::string, std::string>>{{"GET", "/api/meetings?limit=5"},
                                                                                          {"GET", "/api/mcp/key?auto_create=false"},
                                                                                          {"POST", "/api/kb/upload-text"},
                                                                                          {"PATCH", "/api/profiles/p-1"}}));
  // The session headers are due on every route. For the system and version headers only presence
  // is checked, so the test does not depend on the platform or build it runs on.
  for (const auto& request : all) {
    EXPECT_EQ(testing::recorded_header(request, "authorization"), "Bearer access-user-1");
    EXPECT_EQ(testing::recorded_header(request, "x-client-session"), testing::kClientSession);
    EXPECT_TRUE(testing::recorded_header(request, "x-client-os"));
    EXPECT_TRUE(testing::recorded_header(request, "x-app-version"));
  }
  // The secret belongs to the MCP key and the knowledge-base upload, not to the meeting list or
  // the profile change. Nothing in an answer would show a secret sent needlessly, so its absence
  // is asserted as well.
  EXPECT_FALSE(testing::recorded_header(all[0], "x-app-secret"));
  EXPECT_EQ(testing::recorded_header(all[1], "x-app-secret"), "proxy-test-secret");
  EXPECT_EQ(testing::recorded_header(all[2], "x-app-secret"), "proxy-test-secret");
  EXPECT_FALSE(testing::recorded_header(all[3], "x-app-secret"));
  // The body goes out unchanged, key order included; a GET carries none.
  EXPECT_EQ(all[3]["body"], R"({"name":"n","z":1,"a":2})");
  EXPECT_EQ(all[0]["body"], "");
  EXPECT_FALSE(testing::recorded_header(all[0], "content-type"));
}

TEST_F(MeetingsProxyTest, RefusalsComeBeforeTheNetwork) {
  // "%2e%2e" is ".." percent-encoded, so a check for literal dots would let it through. The error
  // quotes the path as it was given.
  EXPECT_EQ(call("GET", "/api/meetings/%2e%2e/x").error(), "path traversal not allowed: /api/meetings/%2e%2e/x");
  // The path itself is known, since DELETE on it works in the account tests below; the refusal
  // depends on method and path together.
  EXPECT_EQ(call("GET", "/api/account").error(), "method GET not allowed for /api/account");
  EXPECT_EQ(call("GET", "/api/account/sessions", nullptr, "main").error(), "unauthorized: home window only");
  // PUT is refused as a method, with a text different from the one for GET above.
  EXPECT_EQ(call("PUT", "/api/meetings/" + kMeetingsProxyMeeting).error(), "unsupported method: PUT");
  EXPECT_TRUE(requests().empty());
}

TEST_F(MeetingsProxyTest, TheOverlayReadsOnlyTheBoundMeeting) {
  const auto page = "/api/meetings/" + kMeetingsProxyMeeting + "/turns/page?after=2";
  // The same path and window are refused here and accepted after the binding, so the bound meeting
  // alone decides.
  EXPECT_EQ(call("GET", page, nullptr, "main").error(), "unauthorized: home window only");
  world_.set_current_meeting(kMeetingsProxyMeeting);
  ASSERT_TRUE(call("GET", page, nullptr, "main").ok());
  // A single entry shows that the first attempt was refused locally; the query string is forwarded
  // with the path.
  EXPECT_EQ(testing::request_lines(requests()), (std::vector<std::pair<std::string, std::string>>{{"GET", page}}));
}

TEST_F(MeetingsProxyTest, SignedOutGivesTheTokenFailure) {
  // The fixture's world is signed in by its constructor, so this test needs a second one and
  // cannot use call().
  testing::ProxyWorld signed_out;
  auto reply = run_task(signed_out.app(), meetings_api_request(signed_out.context(), "GET", "/api/profiles", nullptr));
  EXPECT_EQ(reply.error(), "not authenticated");
  EXPECT_TRUE(signed_out.backend.requests().empty());
}

TEST_F(MeetingsProxyTest, AFullV1AskGoesToTheFullContextRouteAndMustComeBackWithAReceipt) {
  const auto ask = "/api/meetings/" + kMeetingsProxyMeeting + "/ask";
  const Json body{{"question", "What was decided?"}, {"context_contract", "full-v1"}, {"client_request_id", kRequestId}};
  // One call makes two requests: the backend is first asked which contracts it speaks, and only
  // then does the question go out, to ".../full-context" instead of the ".../ask" the caller
  // named.
  auto answer = call("POST", ask, body);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value()["answer"], "full answer");

  const auto all = requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["url"], "/api/coach/context-contract");
  // The secret goes with the contract query but not with the question that follows.
  EXPECT_EQ(testing::recorded_header(all[0], "x-app-secret"), "proxy-test-secret");
  EXPECT_EQ(testing::recorded_header(all[0], "x-client-session"), testing::kClientSession);
  EXPECT_EQ(all[1]["url"], ask + "/full-context");
  // The contract name and request id stay in the forwarded body; comparing with dump() also fixes
  // the key order.
  EXPECT_EQ(all[1]["body"], body.dump());
  EXPECT_FALSE(testing::recorded_header(all[1], "x-app-secret"));
}

TEST_F(MeetingsProxyTest, TheAskContractIsEnforced) {
  const auto ask = "/api/meetings/" + kMeetingsProxyMeeting + "/ask";
  // A contract without a usable request id, or the full-context route without the contract.
  EXPECT_EQ(call("POST", ask, Json{{"question", "q"}, {"context_contract", "full-v1"}}).error(), "coach_context_not_started");
  EXPECT_EQ(call("POST", ask + "/full-context", Json{{"question", "q"}}).error(), "coach_context_not_started");
  // Both refusals are settled from the request alone, before even the contract route is asked.
  EXPECT_TRUE(requests().empty());

  // A backend that does not speak full-v1.
  world_.backend.script({{"path", "/api/coach/context-contract"}, {"body", {{"versions", {"v0"}}}}, {"times", 1}});
  const Json full{{"question", "q"}, {"context_contract", "full-v1"}, {"client_request_id", kRequestId}};
  // The script serves once and lists only "v0". Later asks in this test get the fake backend's
  // ordinary contract answer again.
  EXPECT_EQ(call("POST", ask, full).error(), "coach_context_not_started");
  // The question must not leave before the contract is confirmed.
  EXPECT_EQ(requests(ask + "/full-context").size(), 0u);

  // A receipt with upper-case digits is no receipt; a 204 is not checked.
  std::string upper = kDigest;
  // Replaces the leading '9'. Version, mode and completeness in the scripted receipt are right, so
  // only this digit can cause the refusal.
  upper[0] = 'F';
  world_.backend.script({{"path", ask + "/full-context"},
                         {"body", {{"context", {{"version", "full-v1"}, {"mode", "full"}, {"snapshot_sha256", upper}, {"complete", true}}}}},
                         {"times", 1}});
  // The error differs from the earlier ones because the question has already been sent by now:
  // "not started" would be untrue.
  EXPECT_EQ(call("POST", ask, full).error(), "coach_service_unavailable");
  world_.backend.script({{"path", ask + "/full-context"}, {"status", 204}, {"times", 1}});
  EXPECT_EQ(call("POST", ask, full).value(), Json(nullptr));

  // Without the contract the question goes to ".../ask" as it is.
  EXPECT_EQ(call("POST", ask, Json{{"question", "q"}}).value()["answer"], "answer");
  // The earlier full-v1 asks were all addressed to this path too, yet only the one without the
  // contract arrived on it.
  EXPECT_EQ(requests(ask).size(), 1u);
}

TEST_F(MeetingsProxyTest, FailureTexts) {
  // "<html>" is 6 characters, and 1994 more make 2,000. The error keeps the first 500: the tag and
  // 494 times 'x'.
  const std::string html = "<html>" + std::string(1994, 'x');  // 2,000 characters
  world_.backend.script({{"path", "/api/profiles/a"}, {"status", 404}, {"body", html}});
  EXPECT_EQ(call("GET", "/api/profiles/a").error(), "HTTP 404: " + html.substr(0, 500));

  // Characters, not bytes; invalid UTF-8 still reads.
  std::string cyrillic;
  // Each letter takes two bytes in UTF-8, so the body has 600 characters in 1,200 bytes.
  for (int i = 0; i < 600; ++i) cyrillic += "я";
  world_.backend.script({{"path", "/api/profiles/b"}, {"status", 500}, {"body", cyrillic}});
  // substr counts bytes: 500 characters of two bytes are 1,000. A limit of 500 bytes would keep
  // only 250 letters.
  EXPECT_EQ(call("GET", "/api/profiles/b").error(), "HTTP 500: " + cyrillic.substr(0, 1000));

  // An empty body with status 200 reads as null, not as a parse failure.
  world_.backend.script({{"path", "/api/profiles/c"}, {"status", 200}, {"body", ""}});
  EXPECT_EQ(call("GET", "/api/profiles/c").value(), Json(nullptr));
  world_.backend.script({{"path", "/api/profiles/d"}, {"status", 204}});
  EXPECT_EQ(call("GET", "/api/profiles/d").value(), Json(nullptr));
  world_.backend.script({{"path", "/api/profiles/e"}, {"status", 200}, {"body", "not json"}});
  // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
  // parser's own wording open.
  EXPECT_EQ(call("GET", "/api/profiles/e").error().rfind("parse JSON: ", 0), 0u);
  // Key order of the answer is kept.
  world_.backend.script({{"path", "/api/profiles/f"}, {"body", R"({"z":1,"a":2})"}});
  // Compared as text, because the order of the keys is the point.
  EXPECT_EQ(call("GET", "/api/profiles/f").value().dump(), R"({"z":1,"a":2})");

  ::setenv("BRIVA_ASSISTANT_BACKEND_URL", "http://127.0.0.1:9", 1);
  // The variable changes after the world was built, so the address has to be read when the request
  // is made.
  EXPECT_EQ(call("GET", "/api/profiles").error().rfind("network: ", 0), 0u);
}

// A journal of the signed-in owner whose finish was requested.
void write_finishing_journal(testing::ProxyWorld& world, const std::string& meeting_id) {
  // The owner must be the signed-in "user-1", or the drain and the wipe would not concern this
  // journal. A failed ASSERT leaves only this helper, not the calling test.
  auto journal = history::open_recovery_journal(*world.registry(), "user-1", meeting_id);
  ASSERT_TRUE(journal.ok()) << journal.error();
  // Appending needs the lock. It is held until the function returns, so the command under test
  // finds the journal free.
  auto locked = journal.value()->lock();
  ASSERT_TRUE(history::append_recovery_record(*locked, Json{{"type", "checkpoint"}, {"finish_requested", true}}).ok());
}

TEST_F(MeetingsProxyTest, CreatingAMeetingFirstFinishesTheEarlierJournals) {
  world_.install_finalizer();
  write_finishing_journal(world_, kMeetingsProxyMeeting);
  ASSERT_TRUE(call("POST", "/api/meetings", Json{{"title", "t"}}).ok());
  EXPECT_EQ(world_.finalized->calls(), std::vector<std::string>{kMeetingsProxyMeeting + " finish"});

  // PATCH on a resume path does not wait; POST does, and a failed drain keeps the request back.
  world_.finalized->failure = "backend down";
  // The failure is already set, so success here shows that PATCH did not depend on a drain.
  ASSERT_TRUE(call("PATCH", "/api/meetings/" + kMeetingsProxyMeeting + "/resume").ok());
  EXPECT_EQ(call("POST", "/api/meetings/" + kMeetingsProxyMeeting + "/resume").error(),
            "Не удалось закончить сохранение предыдущей встречи. Проверьте подключение и повторите запуск.");
  // The refused POST to ".../resume" is missing from the list: it was held back before the
  // network.
  EXPECT_EQ(testing::request_lines(requests()), (std::vector<std::pair<std::string, std::string>>{
                                                    {"POST", "/api/meetings"}, {"PATCH", "/api/meetings/" + kMeetingsProxyMeeting + "/resume"}}));
}

TEST_F(MeetingsProxyTest, DeletingTheAccountWipesTheOwnersLocalData) {
  write_finishing_journal(world_, kMeetingsProxyMeeting);
  const auto owner_hash = history::recovery_owner_hash("user-1");
  // These two preconditions give the later checks their meaning: without a folder and a stored
  // key, their absence afterwards would prove nothing.
  ASSERT_TRUE(std::filesystem::exists(world_.journal_folder()));
  ASSERT_TRUE(world_.store->value(std::string(history::kRecoveryKeyService), owner_hash));

  EXPECT_EQ(call("DELETE", "/api/account").value(), Json(nullptr));
  EXPECT_FALSE(std::filesystem::exists(world_.journal_folder()));
  EXPECT_FALSE(world_.store->value(std::string(history::kRecoveryKeyService), owner_hash));
  // The data goes but a mark stays: the registry still knows that this owner was deleted.
  EXPECT_TRUE(history::recovery_owner_deleted(*world_.registry(), "user-1"));
  EXPECT_TRUE(world_.registry()->open_journals().empty());
  EXPECT_EQ(testing::recorded_header(requests("/api/account")[0], "authorization"), "Bearer access-user-1");
}

TEST_F(MeetingsProxyTest, AFailedWipeIsReportedAlthoughTheAccountIsGone) {
  // Only deletions from the credential store fail; the backend still accepts the account's
  // deletion.
  world_.store->fail_deletes(platform::CredentialError::other("keyring locked"));
  EXPECT_EQ(call("DELETE", "/api/account").error(), "Аккаунт удалён, но не удалось очистить локальные данные встреч.");
  // The request was sent once although the call reports an error: the account is deleted first,
  // then the local data, and a failed wipe does not repeat the request.
  EXPECT_EQ(requests("/api/account").size(), 1u);
}

}  // namespace
}  // namespace briva::account
