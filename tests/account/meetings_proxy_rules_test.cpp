// The meetings API proxy's gatekeeping without the network: the path
// check, the family and method table, the window rule, the capture-drain
// and ask decisions, the backend request (URL, headers, time-out) and the
// receipt check.
#include <gtest/gtest.h>

#include <cstdlib>

#include "account/ask_contract.hpp"
#include "account/meetings_proxy.hpp"

namespace briva::account {
namespace {

using shell::Json;

// Checks the proxy's decisions as plain function calls, mostly with tables of input and expected
// outcome. route_meetings_request comes first in the chain: it accepts or refuses a method and
// path, and the route it returns feeds the window check and carries the capture-drain and
// account-deletion flags. The later tests cover how ask requests are recognised, how the backend
// request is built and which answers count as a valid receipt. The two ids are well-formed UUIDs,
// so a refusal in these tables has another cause than their format.
const std::string kMeeting = "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c";
const std::string kOther = "11111111-2222-4333-8444-555555555555";
// The refused path is appended to this text, so the tests compare the complete error.
const std::string kNoFamily =
    "path must be /api/meetings(/…), /api/profiles(/…), /api/account(/…), /api/mcp/*, /api/kb/upload-text or a whitelisted "
    "/api/v1/legal endpoint, got: ";

// An error here must match in full, including the method or path it quotes.
struct RouteCase {
  std::string method;
  std::string path;
  std::string error;  // empty: passes the allow-list
};

// The method match depends on the exact path: DELETE is allowed below /api/account/sessions/ but
// not without that last slash, and the key may be read only with no query or with
// auto_create=false. A percent sign encoded as %25 is refused in the path because %252e decodes to
// %2e and then to a dot. The query may hold %2F and %25, but two dots are refused even there.
TEST(MeetingsProxyRules, AllowListMethodRulesAndPathRefusals) {
  const auto traversal = [](const std::string& path) { return "path traversal not allowed: " + path; };
  const std::vector<RouteCase> cases = {
      // Families and their borders.
      {"GET", "/api/meetings", ""},
      {"GET", "/api/meetings?limit=5&cursor=a%25b", ""},
      {"GET", "/api/meetings/" + kMeeting + "/turns/page?after=3", ""},
      {"PUT", "/api/meetings/" + kMeeting, ""},  // refused later as unsupported
      {"GET", "/api/meetingsX", kNoFamily + "/api/meetingsX"},
      {"GET", "/api/Meetings", kNoFamily + "/api/Meetings"},
      {"DELETE", "/api/profiles/p-1", ""},
      {"POST", "/api/profiles?x=1", ""},
      {"GET", "/api/v1/legal/current-version", ""},
      {"POST", "/api/v1/legal/accept", ""},
      {"GET", "/api/v1/legal/accept/more", kNoFamily + "/api/v1/legal/accept/more"},
      // Account territory.
      {"GET", "/api/account/sessions", ""},
      {"POST", "/api/account/sessions/revoke-others", ""},
      {"DELETE", "/api/account", ""},
      {"DELETE", "/api/account/sessions/", ""},
      {"DELETE", "/api/account/sessions/s-9", ""},
      {"GET", "/api/account", "method GET not allowed for /api/account"},
      {"DELETE", "/api/account/sessions", "method DELETE not allowed for /api/account/sessions"},
      {"POST", "/api/account/deletion/start", "method POST not allowed for /api/account/deletion/start"},
      {"GET", "/api/accountX", kNoFamily + "/api/accountX"},
      // MCP territory.
      {"GET", "/api/mcp/key", ""},
      {"GET", "/api/mcp/key?auto_create=false", ""},
      {"POST", "/api/mcp/key/rotate", ""},
      {"PATCH", "/api/mcp/permissions", ""},
      {"GET", "/api/mcp", "method GET not allowed for /api/mcp"},
      {"POST", "/api/mcp", "method POST not allowed for /api/mcp"},
      {"GET", "/api/mcp/key?auto_create=true", "method GET not allowed for /api/mcp/key?auto_create=true"},
      {"GET", "/api/mcp/key?auto_create=", "method GET not allowed for /api/mcp/key?auto_create="},
      {"POST", "/api/mcp/key", "method POST not allowed for /api/mcp/key"},
      // The text upload.
      {"POST", "/api/kb/upload-text", ""},
      {"GET", "/api/kb/upload-text", "method GET not allowed for /api/kb/upload-text"},
      // Traversal and the encodings a backend could decode into a separator.
      {"GET", "/api/meetings/../account", traversal("/api/meetings/../account")},
      {"GET", "/api/meetings?q=..", traversal("/api/meetings?q=..")},
      {"GET", "/api/meetings/%2E%2E/x", traversal("/api/meetings/%2E%2E/x")},
      {"GET", "/api/profiles/%2e", traversal("/api/profiles/%2e")},
      {"GET", "/api/profiles/a%2Fb", traversal("/api/profiles/a%2Fb")},
      {"GET", "/api/profiles/a%5cb", traversal("/api/profiles/a%5cb")},
      {"GET", "/api/profiles/a%252e", traversal("/api/profiles/a%252e")},
      {"GET", "/api/profiles/a\\b", traversal("/api/profiles/a\\b")},
      {"GET", "/api/profiles/a#b", traversal("/api/profiles/a#b")},
      {"GET", "/api/profiles/a b", traversal("/api/profiles/a b")},
      {"GET", "/api/profiles/a\tb", traversal("/api/profiles/a\tb")},
      {"GET", std::string("/api/profiles/a\x7f"), traversal(std::string("/api/profiles/a\x7f"))},
      // The query keeps its own encoding.
      {"GET", "/api/profiles?name=a%2Fb%25", ""},
  };
  for (const auto& c : cases) {
    auto routed = route_meetings_request(c.method, c.path);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful route.
      EXPECT_TRUE(routed.ok()) << c.method << " " << c.path << ": " << routed.error();
    } else {
      // An unexpected success ends the whole test here, before error() could be read from a result
      // that has none.
      ASSERT_FALSE(routed.ok()) << c.method << " " << c.path;
      EXPECT_EQ(routed.error(), c.error);
    }
  }
}

TEST(MeetingsProxyRules, WindowRule) {
  // current is the meeting id handed to the window check; nullopt means there is no such meeting.
  struct WindowCase {
    std::string window, method, path;
    std::optional<std::string> current;
    bool allowed;
  };
  // The query is there on purpose: the window rule has to recognise the turns page with parameters
  // attached.
  const std::string turns_page = "/api/meetings/" + kMeeting + "/turns/page?after=10";
  // The main window may read turns and transcripts, but only with GET and only when the id in the
  // path equals current. Another meeting, no meeting or the summary is refused. Profiles and the
  // text upload are open to windows other than home, while account and legal paths are not open to
  // main.
  const std::vector<WindowCase> cases = {
      {"home", "GET", "/api/account/sessions", std::nullopt, true},
      {"main", "GET", "/api/account/sessions", kMeeting, false},
      {"main", "GET", turns_page, kMeeting, true},
      {"main", "GET", "/api/meetings/" + kMeeting + "/transcript", kMeeting, true},
      {"main", "GET", "/api/meetings/" + kMeeting + "/transcript/page", kMeeting, true},
      {"main", "GET", "/api/meetings/" + kMeeting + "/turns", kMeeting, true},
      {"main", "GET", "/api/meetings/" + kMeeting + "/summary", kMeeting, false},
      {"main", "GET", turns_page, kOther, false},
      {"main", "GET", turns_page, std::nullopt, false},
      {"main", "POST", "/api/meetings/" + kMeeting + "/turns", kMeeting, false},
      {"meeting-prompt", "GET", turns_page, kMeeting, false},
      {"main", "GET", "/api/profiles", std::nullopt, true},
      {"meeting-prompt", "GET", "/api/profiles", std::nullopt, true},
      {"center-guide", "POST", "/api/kb/upload-text", std::nullopt, true},
      {"main", "GET", "/api/v1/legal/my-consents", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The path must pass routing first, because the window check takes the resulting route. A
    // refusal in this loop is therefore due to the window rule alone.
    auto route = route_meetings_request(c.method, c.path);
    ASSERT_TRUE(route.ok()) << c.path;
    auto allowed = check_meetings_window(route.value(), c.method, c.path, c.window, c.current);
    EXPECT_EQ(allowed.ok(), c.allowed) << c.window << " " << c.method << " " << c.path;
    if (!allowed) {
      EXPECT_EQ(allowed.error(), "unauthorized: home window only");
    }
  }
}

TEST(MeetingsProxyRules, OnlyCreatingOrResumingAMeetingWaitsForTheCaptureDrain) {
  // Method and path must both fit exactly. A query on the create path or a resume path under
  // another family turns the wait off.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"POST", "/api/meetings", true},
      {"POST", "/api/meetings/" + kMeeting + "/resume", true},
      {"PATCH", "/api/meetings/" + kMeeting + "/resume", false},
      {"GET", "/api/meetings", false},
      {"POST", "/api/meetings?draft=1", false},
      {"POST", "/api/profiles/p/resume", false},
  };
  for (const auto& [method, path, drains] : cases)
    EXPECT_EQ(route_meetings_request(method, path).value().waits_for_capture_drain, drains) << method << " " << path;
  // Deleting the account and deleting one session share a method and a prefix, but only the exact
  // account path sets the flag.
  EXPECT_TRUE(route_meetings_request("DELETE", "/api/account").value().deletes_account);
  EXPECT_FALSE(route_meetings_request("DELETE", "/api/account/sessions/x").value().deletes_account);
}

TEST(MeetingsProxyRules, AskPathsAndTheFullV1Body) {
  // Both spellings count as ask paths; full_context_suffix records which one the caller used.
  EXPECT_FALSE(parse_ask_path("POST", "/api/meetings/" + kMeeting + "/ask")->full_context_suffix);
  EXPECT_TRUE(parse_ask_path("POST", "/api/meetings/" + kMeeting + "/ask/full-context")->full_context_suffix);
  EXPECT_EQ(parse_ask_path("POST", "/api/meetings/" + kMeeting + "/ask")->meeting_id, kMeeting);
  // An empty result means the request is not treated as an ask. The wrong method, an id that is
  // not a UUID, a query and a longer last segment each lead there.
  EXPECT_FALSE(parse_ask_path("GET", "/api/meetings/" + kMeeting + "/ask"));
  EXPECT_FALSE(parse_ask_path("POST", "/api/meetings/not-a-uuid/ask"));
  EXPECT_FALSE(parse_ask_path("POST", "/api/meetings/" + kMeeting + "/ask?x=1"));
  EXPECT_FALSE(parse_ask_path("POST", "/api/meetings/" + kMeeting + "/asks"));

  // Version and id are both needed: context_contract must be exactly full-v1, and
  // client_request_id must be a string holding a UUID. Other fields, such as question, do not
  // matter.
  EXPECT_TRUE(is_full_v1_ask_body(Json{{"question", "q"}, {"context_contract", "full-v1"}, {"client_request_id", kOther}}));
  EXPECT_FALSE(is_full_v1_ask_body(Json{{"context_contract", "full-v1"}}));
  EXPECT_FALSE(is_full_v1_ask_body(Json{{"context_contract", "full-v1"}, {"client_request_id", 7}}));
  EXPECT_FALSE(is_full_v1_ask_body(Json{{"context_contract", "full-v1"}, {"client_request_id", "req-1"}}));
  EXPECT_FALSE(is_full_v1_ask_body(Json{{"context_contract", "full-v2"}, {"client_request_id", kOther}}));
  // The positional array form is not recognised for the request body, although check_ask_receipt
  // accepts it for a receipt.
  EXPECT_FALSE(is_full_v1_ask_body(Json::array({"full-v1", kOther})));
}

TEST(MeetingsProxyRules, BackendRequestUrlHeadersAndTimeOut) {
  ::setenv("BRIVA_ASSISTANT_APP_SECRET", "rules-secret", 1);
  const std::string ask = "/api/meetings/" + kMeeting + "/ask";
  // An empty timeout means the request sets none of its own. secret tells whether X-App-Secret is
  // expected, which depends on the path even though the variable is set for the whole table.
  struct Case {
    std::string path;
    bool full_v1;
    std::string url;
    std::optional<std::chrono::milliseconds> timeout;
    bool secret;
  };
  // With full_v1 the URL ends in /full-context exactly once, whether or not the path already had
  // it, and the time-out is 660 seconds. The 135 seconds for regenerate-summary apply to the bare
  // path only; with ?lang=en there is no time-out.
  const std::vector<Case> cases = {
      {ask, true, "http://b.test/api/meetings/" + kMeeting + "/ask/full-context", std::chrono::seconds(660), false},
      {ask + "/full-context", true, "http://b.test/api/meetings/" + kMeeting + "/ask/full-context", std::chrono::seconds(660), false},
      {ask, false, "http://b.test" + ask, std::nullopt, false},
      {"/api/meetings/" + kMeeting + "/regenerate-summary", false, "http://b.test/api/meetings/" + kMeeting + "/regenerate-summary",
       std::chrono::seconds(135), false},
      {"/api/meetings/" + kMeeting + "/regenerate-summary?lang=en", false,
       "http://b.test/api/meetings/" + kMeeting + "/regenerate-summary?lang=en", std::nullopt, false},
      {"/api/mcp/key/rotate", false, "http://b.test/api/mcp/key/rotate", std::nullopt, true},
      {"/api/kb/upload-text", false, "http://b.test/api/kb/upload-text", std::nullopt, true},
      {"/api/profiles", false, "http://b.test/api/profiles", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto request = build_meetings_backend_request(net::HttpMethod::Post, "http://b.test//", c.path, c.full_v1, "tok", "sess", Json{{"a", 1}});
    // The request object keeps its first problem in error(), so it has to be empty before the
    // other fields mean anything.
    ASSERT_FALSE(request.error()) << *request.error();
    EXPECT_EQ(request.url(), c.url);
    EXPECT_EQ(request.timeout(), c.timeout) << c.path;
    std::vector<std::string> names;
    for (const auto& header : request.headers()) names.push_back(header.name);
    std::vector<std::string> expected = {"Authorization", "X-Client-Session", "X-Client-OS", "X-Client-Arch", "X-App-Version"};
    // The fingerprint header may be present or absent where the tests run. If it is there, its
    // place is fixed, right after X-App-Version.
    if (request.has_header("X-Device-Fingerprint")) expected.push_back("X-Device-Fingerprint");
    if (c.secret) expected.push_back("X-App-Secret");
    // Content-Type comes last, because these requests carry a JSON body.
    expected.push_back("Content-Type");
    EXPECT_EQ(names, expected) << c.path;
    EXPECT_EQ(request.body(), R"({"a":1})");
  }
  // No body for null; a session id that is not a header value fails the request before sending.
  auto bare = build_meetings_backend_request(net::HttpMethod::Get, "http://b.test", "/api/profiles", false, "tok", "bad\nsession", nullptr);
  EXPECT_FALSE(bare.body());
  ASSERT_TRUE(bare.error());
  // The error names the header but does not repeat its value.
  EXPECT_EQ(*bare.error(), "builder error: invalid value for header X-Client-Session");
  ::unsetenv("BRIVA_ASSISTANT_APP_SECRET");
}

// route_meetings_request lets PUT through for a meeting path; this function is where that method
// drops out. The comparison is case-sensitive, so lower-case get is refused as well.
TEST(MeetingsProxyRules, SendableMethodsAreExactlyFour) {
  EXPECT_EQ(sendable_method("PATCH"), net::HttpMethod::Patch);
  EXPECT_EQ(sendable_method("DELETE"), net::HttpMethod::Delete);
  EXPECT_FALSE(sendable_method("PUT"));
  EXPECT_FALSE(sendable_method("get"));
}

TEST(AskReceipt, AcceptsOnlyACompleteFullV1Receipt) {
  // 64 characters is the length of a SHA-256 digest in hex, and the letter a is a valid hex digit.
  const std::string digest(64, 'a');
  const auto with = [](Json context) { return Json{{"answer", "x"}, {"context", std::move(context)}}; };
  // Extra members are tolerated in the object form, and full_pass is accepted as a mode alongside
  // full.
  const Json good{{"version", "full-v1"}, {"mode", "full_pass"}, {"snapshot_sha256", digest}, {"complete", true}, {"extra", 1}};
  struct Case {
    Json answer;
    bool accepted;
  };
  // A single upper-case letter, at index 3, is enough to spoil the digest: only lower-case hex is
  // accepted.
  std::string upper = digest;
  upper[3] = 'A';
  // The array form holds version, mode, digest and complete in that order, and a fifth element
  // makes it invalid although an object may have extras. complete must be the boolean true, so
  // false, the text true and a missing member all fail. The shortened digest has 63 characters.
  const std::vector<Case> cases = {
      {with(good), true},
      {with(Json::array({"full-v1", "full", digest, true})), true},
      {with(Json::array({"full-v1", "full", digest, true, 1})), false},
      {with(Json{{"version", "full-v1"}, {"mode", "full"}, {"snapshot_sha256", upper}, {"complete", true}}), false},
      {with(Json{{"version", "full-v1"}, {"mode", "partial"}, {"snapshot_sha256", digest}, {"complete", true}}), false},
      {with(Json{{"version", "full-v1"}, {"mode", "full"}, {"snapshot_sha256", digest}, {"complete", false}}), false},
      {with(Json{{"version", "full-v1"}, {"mode", "full"}, {"snapshot_sha256", digest.substr(1)}, {"complete", true}}), false},
      {with(Json{{"version", "full-v1"}, {"mode", "full"}, {"snapshot_sha256", digest}}), false},
      {with(Json{{"version", "full-v1"}, {"mode", "full"}, {"snapshot_sha256", digest}, {"complete", "true"}}), false},
      {Json{{"answer", "x"}}, false},
      {Json::array({good}), false},
  };
  // The function takes the answer as raw text, which is why each case is serialised first.
  for (const auto& c : cases) EXPECT_EQ(check_ask_receipt(c.answer.dump(), true), c.accepted) << c.answer.dump();
  // With false as the second argument no receipt is demanded, so an answer without a context
  // passes.
  EXPECT_TRUE(check_ask_receipt(Json{{"answer", "x"}}.dump(), false));

  // A key given twice spoils the receipt, even when both values would pass;
  // elsewhere in the answer it does no harm.
  const auto receipt = [&](const std::string& members) { return R"({"answer":"x","context":{)" + members + "}}"; };
  const std::string fields = R"("version":"full-v1","mode":"full","snapshot_sha256":")" + digest + R"(","complete":true)";
  EXPECT_TRUE(check_ask_receipt(receipt(fields), true));
  // The repeated mode has the same value as the first, so the refusal comes from the repetition
  // itself.
  EXPECT_FALSE(check_ask_receipt(receipt(fields + R"(,"mode":"full")"), true));
  EXPECT_FALSE(check_ask_receipt(receipt(fields + R"(,"complete":true)"), true));
  EXPECT_TRUE(check_ask_receipt(R"({"answer":"x","answer":"y","context":{)" + fields + "}}", true));
}

}  // namespace
}  // namespace briva::account
