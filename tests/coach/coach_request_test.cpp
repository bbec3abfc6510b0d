// Coach requests against the fake backend: the body and its headers, the
// two endpoints, the context input, the answer stream, recovery by polling
// on a virtual clock, and cancellation at every wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "account/client_headers.hpp"
#include "base/base64.hpp"
#include "coach_world.hpp"

namespace briva::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1024 * 1024;
// Recovery polls this path with GET after an answer is lost, so an empty request list here shows
// that no recovery took place.
const std::string kStatusPath = std::string("/api/coach/requests/") + kRequestId;
// Parts and seal are posted below this path, and a DELETE on the path itself discards the upload.
// Lookups match the whole path, so requests(kInputPath) does not return the parts.
const std::string kInputPath = std::string("/api/coach/context-input/") + kRequestId;

json ev_chunk(const std::string& text) { return {{"kind", "chunk"}, {"text", text}}; }
json ev_done() { return {{"kind", "done"}}; }
json ev_error(const std::string& code) { return {{"kind", "error"}, {"code", code}}; }
// What the fake backend streams when no rule is scripted for the coach path.
const std::vector<json> kDefaultAnswer = {ev_chunk("Привет, "), ev_chunk("мир"), ev_done()};

// Each test gets a new CoachWorld. Within one test, backend.reset drops the scripted rules and
// recorded requests, but the events keep piling up, so the looping tests note the event count
// before a run and compare only what came after it.
class CoachTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // No token, secret or answer text ever reaches a log line.
    for (const auto& line : world.log_lines())
      for (const char* secret : {kToken, kSecret, "Привет", "мир", "whole answer"}) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }

  std::size_t logged(log::Level level, const std::string& text) const { return LogRecorder::installed().count_containing(level, text); }
  void script(const json& rule) { world.backend.script(rule); }
  // A 200 coach answer made of these stream steps.
  void script_stream(const std::string& path, const json& steps, bool contract = true, int times = 0) {
    json rule = {{"method", "POST"}, {"path", path}, {"stream", steps}};
    // The full-context endpoint must name its contract in this header or the answer is refused.
    // Passing false leaves it out.
    if (contract) rule["headers"] = {{"x-assistant-context-contract", "full-v1"}};
    // Without "times" the rule keeps answering. With times = 1 it serves one request, and the next
    // falls to a later rule or to the default answer.
    if (times > 0) rule["times"] = times;
    script(rule);
  }
  // Destroying the connection as the first step loses the request before any response headers,
  // which is logged as request_before_headers.
  void lose_posts(const std::string& path) { script({{"method", "POST"}, {"path", path}, {"stream", json::array({{{"destroy", true}}})}}); }
  // Selects by path alone, whatever the method. The entries serve for counts and body_size; tests
  // that need the body text call backend.requests without the false.
  json posts(const std::string& path) const { return world.backend.requests(path, false); }

  CoachWorld world;
};

// The coach set's order: secret, bearer, session, then the client headers.
void expect_coach_headers(const json& request) {
  const std::vector<std::string> order = {"x-app-secret", "authorization", "x-client-session", "x-client-os", "x-client-arch", "x-app-version",
                                          "x-device-fingerprint"};
  std::vector<std::string> seen;
  // Headers outside the list are skipped, so the HTTP library may add its own anywhere. A listed
  // header sent twice appears twice in seen and fails the comparison.
  for (const auto& name : request["header_order"])
    if (std::find(order.begin(), order.end(), name.get<std::string>()) != order.end()) seen.push_back(name.get<std::string>());
  // The fingerprint is last in the order and is expected only where the machine yields one, so the
  // test also holds on machines without it.
  std::vector<std::string> expected(order.begin(), order.end() - 1);
  if (account::device_fingerprint()) expected.push_back("x-device-fingerprint");
  EXPECT_EQ(seen, expected) << request["method"] << " " << request["path"];
  EXPECT_EQ(request["headers"]["authorization"], std::string("Bearer ") + kToken);
  EXPECT_EQ(request["headers"]["x-app-secret"], kSecret);
  EXPECT_EQ(request["headers"]["x-client-session"], kSession);
}

// Takes ordered_json because plain json sorts its keys while parsing, which would make the order
// checks pass for any body.
std::vector<std::string> keys_as_sent(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST_F(CoachTest, StreamsTheAnswerAndKeepsTheRequestInTheSlot) {
  EXPECT_EQ(world.run(CoachWorld::args()), "");
  EXPECT_EQ(world.events(), kDefaultAnswer);
  // The contract check is a request of its own and comes before the POST.
  const auto calls = world.coach_requests();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["path"], "/api/coach/context-contract");
  EXPECT_EQ(calls[1]["path"], "/api/coach/full-context");
  EXPECT_EQ(calls[1]["url"], "/api/coach/full-context") << "no double slash from the base URL";
  EXPECT_EQ(world.state->lock()->active_coach_request->client_request_id, kRequestId) << "a finished request stays registered";
  EXPECT_EQ(logged(log::Level::Info, "coach_stream: timing"), 1u);
  EXPECT_TRUE(LogRecorder::installed().field("coach_stream: timing", "t_first_byte_ms").has_value());
}

TEST_F(CoachTest, BodyKeysAreSortedWithDefaultsAndCheckedIds) {
  auto request = CoachWorld::args(false);
  // The space makes this id invalid. Unlike a bad client_request_id, a bad profile or diagnostic
  // id does not refuse the request; it goes out as null.
  request.profile_id = "a b";
  request.diagnostic_session_id = "not-a-uuid";
  // The keys are out of order on both levels, so sorting only the outer object would fail the
  // checks on "nested".
  request.chat_history = nlohmann::ordered_json::array({{{"response", "r"}, {"button", "help"}, {"nested", {{"z", 1}, {"a", 2}}}}});
  ASSERT_EQ(world.run(request), "");
  auto sent = posts("/api/coach");
  ASSERT_EQ(sent.size(), 1u);
  const auto body = nlohmann::ordered_json::parse(world.backend.requests("/api/coach")[0]["body"].get<std::string>());
  auto keys = keys_as_sent(body);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys, (std::vector<std::string>{"button", "capture_state", "chat_history", "client_request_id", "context_sequence",
                                            "diagnostic_session_id", "freeform_text", "image_b64", "latest_k_event_id", "meeting_id",
                                            "profile_id", "smart", "stt_language_hints", "transcript", "user_mode"}));
  EXPECT_EQ(keys_as_sent(body["capture_state"]), (std::vector<std::string>{"loopback_ok", "mic_ok", "running"}));
  EXPECT_EQ(keys_as_sent(body["chat_history"][0]), (std::vector<std::string>{"button", "nested", "response"}));
  EXPECT_EQ(keys_as_sent(body["chat_history"][0]["nested"]), (std::vector<std::string>{"a", "z"}));
  EXPECT_EQ(body["stt_language_hints"], nlohmann::ordered_json::array());
  EXPECT_EQ(body["smart"], false);
  EXPECT_TRUE(body["profile_id"].is_null());
  EXPECT_TRUE(body["diagnostic_session_id"].is_null());
  EXPECT_TRUE(body["freeform_text"].is_null());
  EXPECT_EQ(body["meeting_id"], kMeeting);
  EXPECT_EQ(sent[0]["body_size"], world.backend.requests("/api/coach")[0]["body"].get<std::string>().size());

  world.backend.reset();
  request = CoachWorld::args(false);
  // Letters of both cases, a hyphen, an underscore and a digit are all accepted, and the id is
  // sent unchanged. The session id below likewise keeps its mixed case.
  request.profile_id = "A-b_9";
  request.diagnostic_session_id = "ABCDEF01-2345-4678-9abc-def012345678";
  request.stt_language_hints = std::vector<std::string>{"ru", "en"};
  request.smart = true;
  request.context_sequence = 42;
  ASSERT_EQ(world.run(request), "");
  const auto second = json::parse(world.backend.requests("/api/coach")[0]["body"].get<std::string>());
  EXPECT_EQ(second["profile_id"], "A-b_9");
  EXPECT_EQ(second["diagnostic_session_id"], "ABCDEF01-2345-4678-9abc-def012345678");
  EXPECT_EQ(second["stt_language_hints"], json::array({"ru", "en"}));
  EXPECT_EQ(second["smart"], true);
  EXPECT_EQ(second["context_sequence"], 42);
}

TEST_F(CoachTest, RefusedRequestsSendNothing) {
  struct Case {
    std::optional<std::string> contract;
    std::optional<bool> complete;
    std::string request_id;
    bool meeting;
    std::string code;
  };
  // The first five rows break one condition at a time: completeness false, contract in capitals,
  // contract missing, completeness missing, malformed request id. The last row is valid in itself
  // but runs without a current meeting.
  const std::vector<Case> cases = {
      {"full-v1", false, kRequestId, true, "coach_invalid_request"},
      {"FULL-V1", true, kRequestId, true, "coach_invalid_request"},
      {std::nullopt, true, kRequestId, true, "coach_invalid_request"},
      {"full-v1", std::nullopt, kRequestId, true, "coach_invalid_request"},
      {"full-v1", true, "not-a-uuid", true, "coach_invalid_request"},
      {"full-v1", true, kRequestId, false, "coach_meeting_required"},
  };
  for (const auto& c : cases) {
    auto request = CoachWorld::args(false);
    request.context_contract = c.contract;
    request.context_complete = c.complete;
    request.client_request_id = c.request_id;
    // The lock is held for this one statement, so run can take the state afterwards. The meeting
    // is put back after the run so that the next row starts from the same state.
    if (!c.meeting) world.state->lock()->current_meeting_id.reset();
    EXPECT_EQ(world.run(request), c.code);
    world.state->lock()->current_meeting_id = kMeeting;
  }
  // These refusals reach the caller through the result alone, whereas failures met later, such as
  // a missing token, also send an error event.
  EXPECT_TRUE(world.events().empty());
  EXPECT_TRUE(world.coach_requests().empty());
  // The last row ran with kRequestId, so that is the id left in the slot, although the request was
  // turned down.
  EXPECT_EQ(world.state->lock()->active_coach_request->client_request_id, kRequestId) << "refused requests stay registered";
}

TEST_F(CoachTest, NoTokenAsksToSignInAgain) {
  world.token_fails = true;
  EXPECT_EQ(world.run(CoachWorld::args()), "coach_reauthenticate");
  EXPECT_EQ(world.events(), std::vector<json>{ev_error("coach_reauthenticate")});
  // The cause goes to the log, while the page sees only the code coach_reauthenticate.
  EXPECT_EQ(LogRecorder::installed().field("coach: token unavailable", "error"), "signed out");
  EXPECT_TRUE(world.coach_requests().empty());
}

TEST_F(CoachTest, TheContractListMustNameFullV1Exactly) {
  // The three answers are a list holding only near misses, the right name as a plain string
  // instead of a list, and an object without "versions". Each one must stop the run.
  for (const json& answer : {json{{"versions", {"FULL-V1", "full-v2"}}}, json{{"versions", "full-v1"}}, json{{"other", 1}}}) {
    world.backend.reset();
    script({{"method", "GET"}, {"path", "/api/coach/context-contract"}, {"body", answer}});
    const auto before = world.events().size();
    EXPECT_EQ(world.run(CoachWorld::args()), "coach_context_not_started") << answer.dump();
    EXPECT_EQ(world.events().size(), before + 1);
    EXPECT_EQ(world.events().back(), ev_error("coach_context_not_started"));
    // The one recorded request is the contract check itself.
    EXPECT_EQ(world.coach_requests().size(), 1u) << "nothing after the check";
  }
}

TEST_F(CoachTest, TranscriptLimitsDifferByMode) {
  // Parts carry at most 2 MiB, so 64 MiB gives 64 / 2 = 32 of them. One byte more is refused
  // before even the contract check goes out.
  const std::string at_limit(64 * kMiB, 'a');
  EXPECT_EQ(world.run(CoachWorld::args(true, at_limit)), "") << "exactly 64 MiB is accepted";
  EXPECT_EQ(posts(kInputPath + "/parts").size(), 32u);
  ASSERT_EQ(posts("/api/coach/full-context").size(), 1u);

  world.backend.reset();
  EXPECT_EQ(world.run(CoachWorld::args(true, at_limit + "b")), "coach_invalid_request");
  EXPECT_TRUE(world.coach_requests().empty());

  EXPECT_EQ(world.run(CoachWorld::args(false, at_limit + "b")), "") << "legacy mode sets no limit";
  const auto sent = posts("/api/coach");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_GT(sent[0]["body_size"].get<std::size_t>(), 64 * kMiB);
}

TEST_F(CoachTest, BodiesUpToFourMiBGoInline) {
  // Measures the same body with an empty transcript to learn its fixed overhead. An 'a' takes one
  // byte in JSON and needs no escape, so a transcript of 4 MiB minus that overhead makes a body of
  // exactly 4 MiB.
  const auto empty = coach::serialize_coach_body(coach::build_coach_request_body(CoachWorld::args(true, ""), kMeeting, {}, true));
  const std::size_t fill = 4 * kMiB - empty->size();
  EXPECT_EQ(world.run(CoachWorld::args(true, std::string(fill, 'a'))), "");
  auto sent = posts("/api/coach/full-context");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body_size"], 4 * kMiB);
  EXPECT_TRUE(posts(kInputPath + "/parts").empty());

  world.backend.reset();
  // One more byte moves the transcript to the context input. It is a little under 4 MiB long, so
  // it needs two parts of up to 2 MiB.
  EXPECT_EQ(world.run(CoachWorld::args(true, std::string(fill + 1, 'a'))), "");
  EXPECT_EQ(posts(kInputPath + "/parts").size(), 2u);
  sent = world.backend.requests("/api/coach/full-context");
  ASSERT_EQ(sent.size(), 1u);
  const auto body = json::parse(sent[0]["body"].get<std::string>());
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of transcript.
  EXPECT_TRUE(body["transcript"] == "") << "the transcript went into the context input";
  EXPECT_EQ(body["context_ref"], account::sha256_hex(std::string(fill + 1, 'a')));
  const auto events = world.events();
  // The list still begins with the events of the first run, so only the last three are compared.
  EXPECT_EQ(std::vector<json>(events.end() - 3, events.end()), kDefaultAnswer);
}

TEST_F(CoachTest, UploadsByteRangePartsOneAtATime) {
  const std::string image(5 * kMiB, 'i');  // the body passes 4 MiB whatever the transcript
  // With the image forcing an upload, 2 MiB fits one part. 2 MiB - 1 letters plus the two-byte "é"
  // make 2 MiB + 1 bytes, hence a second part of one byte. An empty transcript still sends one
  // part, so there is something to seal.
  struct Case {
    std::string transcript;
    std::size_t parts;
  };
  // The second case's last character straddles the part boundary.
  const std::vector<Case> cases = {{std::string(2 * kMiB, 'a'), 1}, {std::string(2 * kMiB - 1, 'a') + "é", 2}, {"", 1}};
  for (const auto& c : cases) {
    world.backend.reset();
    auto request = CoachWorld::args(true, c.transcript);
    request.image_b64 = image;
    ASSERT_EQ(world.run(request), "") << c.transcript.size();
    const auto parts = world.backend.requests(kInputPath + "/parts");
    ASSERT_EQ(parts.size(), c.parts);
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      expect_coach_headers(parts[i]);
      const auto body = nlohmann::ordered_json::parse(parts[i]["body"].get<std::string>());
      EXPECT_EQ(keys_as_sent(body), (std::vector<std::string>{"button", "context_complete", "data_base64", "meeting_id", "part_count",
                                                              "part_index", "part_sha256", "total_bytes", "total_sha256"}));
      // Hashes and sizes describe the decoded bytes, not the base64 text, so the part is decoded
      // before it is compared.
      const auto bytes = *decode_base64_standard(body["data_base64"].get<std::string>());
      EXPECT_EQ(body["part_index"], i);
      EXPECT_EQ(body["part_count"], c.parts);
      EXPECT_EQ(body["part_sha256"], account::sha256_hex(bytes));
      EXPECT_EQ(body["total_bytes"], c.transcript.size());
      // Every part repeats the size and hash of the whole transcript; part_sha256 covers that part
      // alone.
      EXPECT_EQ(body["total_sha256"], account::sha256_hex(c.transcript));
      EXPECT_EQ(body["meeting_id"], kMeeting);
      EXPECT_EQ(body["context_complete"], true);
      joined += bytes;
    }
    EXPECT_TRUE(joined == c.transcript) << "the parts put together give the transcript";
    if (c.parts == 2) {
      // The cut goes by bytes, not characters: the second part is just the last byte of "é" and is
      // not valid UTF-8 by itself, which is why parts travel as base64.
      EXPECT_EQ(*decode_base64_standard(json::parse(parts[1]["body"].get<std::string>())["data_base64"].get<std::string>()), "\xa9");
    }
    const auto seal = world.backend.requests(kInputPath + "/seal");
    ASSERT_EQ(seal.size(), 1u);
    expect_coach_headers(seal[0]);
    // The seal repeats the whole hash rather than the part hashes, and comes after the last part.
    EXPECT_EQ(json::parse(seal[0]["body"].get<std::string>()), (json{{"meeting_id", kMeeting}, {"total_sha256", account::sha256_hex(c.transcript)}}));
    const auto post = world.backend.requests("/api/coach/full-context");
    ASSERT_EQ(post.size(), 1u);
    expect_coach_headers(post[0]);
    EXPECT_TRUE(json::parse(post[0]["body"].get<std::string>())["transcript"] == "");
    EXPECT_TRUE(world.backend.requests(kInputPath).empty()) << "a sealed input is not discarded";
  }
  // The expected hashes above come from this same helper, so one comparison with a fixed digest is
  // needed to show that the helper itself is right.
  EXPECT_EQ(account::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  expect_coach_headers(world.backend.requests("/api/coach/context-contract")[0]);
}

TEST_F(CoachTest, AWrongPartOrSealAnswerFailsTheUploadAndDiscardsIt) {
  // Ten bytes past 2 MiB give two parts, so a rule can accept the first and spoil the second.
  const std::string transcript(2 * kMiB + 10, 'a');
  const auto ref = account::sha256_hex(transcript);
  std::string upper = ref;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  struct Case {
    std::string name;
    json rules;
  };
  // Answers the first part correctly and then runs out, which leaves the second part to the faulty
  // rule that follows it.
  const json part0 = {{"method", "POST"}, {"path", kInputPath + "/parts"}, {"times", 1}, {"body", {{"received", true}, {"index", 0}}}};
  // The first three rows spoil the second part's answer: status 201 with a correct body, an index
  // written as a decimal, and "true" as a string. The last row accepts both parts and returns the
  // right hash in capitals, so the seal is compared exactly.
  const std::vector<Case> cases = {
      {"201", json::array({part0, {{"method", "POST"}, {"path", kInputPath + "/parts"}, {"status", 201}, {"body", {{"received", true}, {"index", 1}}}}})},
      {"index 1.0", json::array({part0, {{"method", "POST"}, {"path", kInputPath + "/parts"}, {"body", R"({"received":true,"index":1.0})"}}})},
      {"received \"true\"", json::array({part0, {{"method", "POST"}, {"path", kInputPath + "/parts"}, {"body", {{"received", "true"}, {"index", 1}}}}})},
      {"seal in capitals",
       json::array({{{"method", "POST"}, {"path", kInputPath + "/seal"}, {"body", {{"context_ref", upper}, {"complete", true}, {"bytes", transcript.size()}, {"parts", 2}}}}})},
  };
  for (const auto& c : cases) {
    world.backend.reset();
    for (const auto& rule : c.rules) script(rule);
    const auto before = world.events().size();
    auto request = CoachWorld::args(true, transcript);
    request.image_b64 = std::string(3 * kMiB, 'i');  // past 4 MiB with the transcript
    EXPECT_EQ(world.run(request), "coach_service_unavailable") << c.name;
    EXPECT_EQ(world.events().size(), before + 1);
    EXPECT_EQ(world.events().back(), ev_error("coach_service_unavailable"));
    // Read without waiting, so on this path the discard must have reached the backend before run
    // returns. Cancellation gives no such promise.
    const auto discards = world.backend.requests(kInputPath);
    ASSERT_EQ(discards.size(), 1u) << c.name;
    EXPECT_EQ(discards[0]["method"], "DELETE");
    EXPECT_EQ(discards[0]["query"], (json{{"meeting_id", kMeeting}}));
    expect_coach_headers(discards[0]);
    EXPECT_TRUE(posts("/api/coach/full-context").empty()) << c.name;
  }
}

TEST_F(CoachTest, AFullContextAnswerMustNameTheContract) {
  // The stream holds a complete chunk, yet the page gets only the error: the header is checked
  // before any text is passed on.
  script_stream("/api/coach/full-context", json::array({{{"write", "data: x\n\n"}}}), false);
  EXPECT_EQ(world.run(CoachWorld::args()), "coach_service_unavailable");
  EXPECT_EQ(world.events(), std::vector<json>{ev_error("coach_service_unavailable")});
  EXPECT_EQ(logged(log::Level::Warn, "coach_transport category=context_contract_missing"), 1u);

  world.backend.reset();
  script_stream("/api/coach", json::array({{{"write", "data: x\n\nevent: done\n\n"}}}), false);
  EXPECT_EQ(world.run(CoachWorld::args(false)), "") << "legacy mode does not look at it";
}

TEST_F(CoachTest, RefusalsBecomeCoachCodes) {
  // The backend's detail code request_in_flight comes out as coach_in_flight, and the HTTP status
  // is kept in the log line.
  script({{"method", "POST"}, {"path", "/api/coach/full-context"}, {"status", 402}, {"body", {{"detail", {{"code", "request_in_flight"}}}}}});
  EXPECT_EQ(world.run(CoachWorld::args()), "coach_in_flight");
  EXPECT_EQ(world.events(), std::vector<json>{ev_error("coach_in_flight")});
  EXPECT_EQ(LogRecorder::installed().field("coach_transport category=backend_status", "status"), "402");
}

TEST_F(CoachTest, TheAnswerStreamEndsByItsEvents) {
  struct Case {
    std::string name;
    json steps;
    std::string result;
    std::vector<json> events;
    std::string log;
  };
  // The first row cuts a two-byte character between two writes and expects it whole. Events after
  // "done" are dropped, and an event without its closing blank line does not count. In the last
  // row the valid chunk shares a write with the bad bytes and is not delivered either.
  const std::vector<Case> cases = {
      {"split inside a character",
       json::array({{{"write_hex", "646174613a20d0"}}, {{"wait_ms", 20}}, {{"write_hex", "9f0d0a0d0a"}}, {{"write", "event: done\n\n"}}}), "",
       {ev_chunk("П"), ev_done()}, ""},
      {"chunk, done and chunk in one read", json::array({{{"write", "data: a\n\nevent: done\n\ndata: b\n\n"}}}), "", {ev_chunk("a"), ev_done()}, ""},
      {"error event after chunks", json::array({{{"write", "data: a\n\n"}}, {{"wait_ms", 20}}, {{"write", "event: error\ndata: x\n\n"}}}),
       "coach_service_unavailable", {ev_chunk("a"), ev_error("coach_service_unavailable")}, "coach_transport category=provider_failure"},
      {"ends after a chunk", json::array({{{"write", "data: a\n\n"}}}), "coach_stream_failed", {ev_chunk("a"), ev_error("coach_stream_failed")},
       "coach_transport category=stream_after_first_chunk"},
      {"unterminated last event", json::array({{{"write", "data: a\n\ndata: lost"}}}), "coach_stream_failed",
       {ev_chunk("a"), ev_error("coach_stream_failed")}, "coach_transport category=stream_after_first_chunk"},
      {"invalid UTF-8 after a valid chunk", json::array({{{"write_hex", "646174613a20610a0a646174613a20ff0a0a"}}}), "coach_stream_failed",
       {ev_error("coach_stream_failed")}, "coach_transport category=invalid_sse_utf8"},
  };
  for (const auto& c : cases) {
    world.backend.reset();
    // Cleared for each row, because several rows expect the same log line exactly once.
    LogRecorder::installed().clear();
    script_stream("/api/coach/full-context", c.steps);
    const auto before = world.events().size();
    EXPECT_EQ(world.run(CoachWorld::args()), c.result) << c.name;
    const auto events = world.events();
    EXPECT_EQ(std::vector<json>(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()), c.events) << c.name;
    if (!c.log.empty()) {
      EXPECT_EQ(logged(log::Level::Warn, c.log), 1u) << c.name;
    }
    // Asking for the stored answer after a chunk was shown would repeat text on the page, so these
    // endings must not poll the status.
    EXPECT_TRUE(world.backend.requests(kStatusPath).empty()) << c.name << ": no recovery";
  }
}

TEST_F(CoachTest, AStreamLostBeforeItsFirstChunkIsRecovered) {
  // Ends at once; then an event over 16 MiB that never ends.
  for (const json& steps : {json::array(), json::array({{{"write", "data: "}}, {{"fill", 17 * kMiB}}})}) {
    world.backend.reset();
    LogRecorder::installed().clear();
    // The script sends the contract header, so the failure comes from the stream and not from the
    // header check.
    script_stream("/api/coach/full-context", steps);
    const auto before = world.events().size();
    EXPECT_EQ(world.run(CoachWorld::args()), "coach_service_unavailable") << "an unknown full-context request is not sent again";
    EXPECT_EQ(world.events().size(), before + 1);
    EXPECT_EQ(logged(log::Level::Warn, "coach_transport category=stream_before_first_chunk"), 1u);
    // No status rule is scripted, so the backend does not know the request. That answer is final
    // and one poll is enough.
    EXPECT_EQ(world.backend.requests(kStatusPath).size(), 1u);
    EXPECT_EQ(logged(log::Level::Warn, "coach_recovery outcome=failed"), 1u);
    EXPECT_EQ(posts("/api/coach/full-context").size(), 1u);
  }
}

TEST_F(CoachTest, RecoveryDeliversACompletedAnswer) {
  const std::string digest(64, 'c');
  const json good = {{"version", "full-v1"}, {"mode", "full_pass"}, {"snapshot_sha256", digest}, {"complete", true}};
  // Differs from the good context in "mode" alone, so the refusal of its row can come from nothing
  // else.
  json partial = good;
  partial["mode"] = "partial";
  struct Case {
    bool full;
    json status;
    std::string result;
    std::string log;
  };
  // Under the full contract a completed answer needs both the text and a valid context; legacy
  // mode needs only the text. Without them, "completed" counts as a failure, as do an unknown
  // status and a reply with no status at all.
  const std::vector<Case> cases = {
      {true, {{"status", "completed"}, {"response", "whole answer"}, {"context", good}}, "", "coach_recovery outcome=completed"},
      {false, {{"status", "completed"}, {"response", "whole answer"}}, "", "coach_recovery outcome=completed"},
      {false, {{"status", "completed"}}, "coach_service_unavailable", "coach_recovery outcome=completed_without_response"},
      {true, {{"status", "completed"}, {"response", "whole answer"}}, "coach_service_unavailable", "coach_recovery outcome=completed_without_response"},
      {true, {{"status", "completed"}, {"response", "whole answer"}, {"context", partial}}, "coach_service_unavailable",
       "coach_recovery outcome=completed_without_response"},
      {true, {{"status", "failed"}}, "coach_service_unavailable", "coach_recovery outcome=failed"},
      {true, {{"status", "odd"}}, "coach_service_unavailable", "coach_recovery outcome=unknown_status"},
      {true, {{"response", "x"}}, "coach_service_unavailable", "coach_recovery outcome=invalid_status_response"},
  };
  for (const auto& c : cases) {
    world.backend.reset();
    LogRecorder::installed().clear();
    const auto path = c.full ? "/api/coach/full-context" : "/api/coach";
    lose_posts(path);
    script({{"method", "GET"}, {"path", kStatusPath}, {"body", c.status}});
    const auto before = world.events().size();
    EXPECT_EQ(world.run(CoachWorld::args(c.full)), c.result) << c.status.dump();
    const auto events = world.events();
    const std::vector<json> tail(events.begin() + static_cast<std::ptrdiff_t>(before), events.end());
    // A recovered answer arrives as one chunk followed by done, not in the pieces it was first
    // streamed in.
    const auto expected = c.result.empty() ? std::vector<json>{ev_chunk("whole answer"), ev_done()} : std::vector<json>{ev_error("coach_service_unavailable")};
    EXPECT_EQ(tail, expected);
    // Success is logged at Info and every other outcome at Warn, so the level to search depends on
    // the row.
    EXPECT_EQ(logged(c.result.empty() ? log::Level::Info : log::Level::Warn, c.log), 1u) << c.status.dump();
    EXPECT_EQ(logged(log::Level::Warn, "coach_transport category=request_before_headers"), 1u);
    expect_coach_headers(world.backend.requests(kStatusPath)[0]);
  }
}

TEST_F(CoachTest, PendingForeverEndsAfterEightSeconds) {
  lose_posts("/api/coach/full-context");
  script({{"method", "GET"}, {"path", kStatusPath}, {"body", {{"status", "pending"}}}});
  EXPECT_EQ(world.run(CoachWorld::args()), "coach_service_unavailable");
  EXPECT_EQ(logged(log::Level::Warn, "coach_recovery outcome=timeout"), 1u);
  // 26 pauses of 300 ms reach 7.8 s, and the last is cut to 200 ms to end at exactly 8 s. That
  // makes 27 pauses and as many status requests. The clock is virtual, so the test does not wait
  // for them.
  EXPECT_EQ(world.clock->elapsed(), 8s) << "pauses of 300 ms up to the 8 s window";
  EXPECT_EQ(world.backend.requests(kStatusPath).size(), 27u);
}

TEST_F(CoachTest, ALegacyRequestIsSentAgainOnlyWhenTheBackendNeverSawIt) {
  // Lost, unknown (404): sent again; the second answered 409: recovery, which fails.
  script({{"method", "POST"}, {"path", "/api/coach"}, {"times", 1}, {"stream", json::array({{{"destroy", true}}})}});
  // Serves the second POST, once the rule above has used up its single answer.
  script({{"method", "POST"}, {"path", "/api/coach"}, {"status", 409}, {"body", {{"detail", {{"code", "coach_context_missing"}}}}}});
  EXPECT_EQ(world.run(CoachWorld::args(false)), "coach_service_unavailable");
  EXPECT_EQ(posts("/api/coach").size(), 2u);
  // One status request follows each failed POST. The first finds the request unknown and allows
  // the resend; the second finds the same, but the resend is spent, so recovery fails.
  EXPECT_EQ(world.backend.requests(kStatusPath).size(), 2u);
  EXPECT_EQ(logged(log::Level::Info, "coach_recovery outcome=retry_post"), 1u);
  EXPECT_EQ(logged(log::Level::Warn, "coach_recovery outcome=failed"), 1u);
  // The page sees a single error for both sends.
  EXPECT_EQ(world.events(), std::vector<json>{ev_error("coach_service_unavailable")});

  // The same under the full-context contract: one send only.
  world.backend.reset();
  lose_posts("/api/coach/full-context");
  EXPECT_EQ(world.run(CoachWorld::args()), "coach_service_unavailable");
  EXPECT_EQ(posts("/api/coach/full-context").size(), 1u);

  // A second send that succeeds delivers the stream.
  world.backend.reset();
  // With no second rule, the resent POST gets the default stream.
  script({{"method", "POST"}, {"path", "/api/coach"}, {"times", 1}, {"stream", json::array({{{"destroy", true}}})}});
  EXPECT_EQ(world.run(CoachWorld::args(false)), "");
  EXPECT_EQ(posts("/api/coach").size(), 2u);
}

TEST_F(CoachTest, AConnectionFailureIsLoggedAsSuch) {
  world.services.base_url = "http://127.0.0.1:1";  // nothing listens there
  EXPECT_EQ(world.run(CoachWorld::args(false)), "coach_service_unavailable");
  EXPECT_EQ(logged(log::Level::Warn, "coach_transport category=connect"), 1u);
  // A status request that cannot connect does not settle the outcome, unlike an unknown request.
  // Polling goes on until the window closes, so the number of these lines is left open and the
  // timeout is logged once.
  EXPECT_GE(logged(log::Level::Warn, "coach_recovery outcome=status_transport_error"), 1u);
  EXPECT_EQ(logged(log::Level::Warn, "coach_recovery outcome=timeout"), 1u);
}

TEST_F(CoachTest, ShrunkTimeLimitsCutAStalledStream) {
  // Each mode has its own limit. "stall" keeps the connection open and silent, so only the limit
  // can end the run; a chunk was already shown, so there is no recovery.
  world.services.timings.legacy_request = 1500ms;
  script_stream("/api/coach", json::array({{{"write", "data: a\n\n"}}, {{"stall", true}}}), false);
  EXPECT_EQ(world.run(CoachWorld::args(false)), "coach_stream_failed");
  EXPECT_EQ(world.events(), (std::vector<json>{ev_chunk("a"), ev_error("coach_stream_failed")}));
  EXPECT_EQ(logged(log::Level::Warn, "coach_transport category=stream_after_first_chunk"), 1u);

  world.services.timings.full_context_request = 1500ms;
  // A keep-alive comment is traffic but not a chunk. The stream therefore counts as lost before
  // its first chunk, and the status is asked once.
  script_stream("/api/coach/full-context", json::array({{{"write", ": keep-alive\n\n"}}, {{"stall", true}}}));
  EXPECT_EQ(world.run(CoachWorld::args()), "coach_service_unavailable");
  EXPECT_EQ(logged(log::Level::Warn, "coach_transport category=stream_before_first_chunk"), 1u);
  EXPECT_EQ(world.backend.requests(kStatusPath).size(), 1u);
}

TEST_F(CoachTest, CancellationEndsEveryWaitQuietly) {
  const std::string large(5 * kMiB, 'a');
  struct Case {
    std::string name;
    json rule;
    std::string transcript;
    // Tells when the run has reached the wait under test; cancelling earlier would end it
    // somewhere else.
    std::function<bool()> waiting;
    bool discarded;
  };
  // The returned check copies the path, since it is called long after this parameter is gone.
  auto recorded = [&](const std::string& path) { return [this, path] { return !world.backend.requests(path, false).empty(); }; };
  // The rows follow the order of a run: contract check, upload, send, open stream, recovery pause.
  // Only the upload row leaves something on the backend to discard. The stream row takes the
  // timing log line as its sign, since that is written while the stream is still open.
  const std::vector<Case> cases = {
      {"contract check", {{"method", "GET"}, {"path", "/api/coach/context-contract"}, {"delay_ms", 20000}}, "x",
       recorded("/api/coach/context-contract"), false},
      {"a part", {{"method", "POST"}, {"path", kInputPath + "/parts"}, {"delay_ms", 20000}}, large, recorded(kInputPath + "/parts"), true},
      {"the send", {{"method", "POST"}, {"path", "/api/coach/full-context"}, {"delay_ms", 20000}}, "x", recorded("/api/coach/full-context"),
       false},
      {"the stream",
       {{"method", "POST"},
        {"path", "/api/coach/full-context"},
        {"headers", {{"x-assistant-context-contract", "full-v1"}}},
        {"stream", json::array({{{"write", ": ping\n\n"}}, {{"stall", true}}})}},
       "x", [] { return LogRecorder::installed().has(log::Level::Info, "coach_stream: timing"); }, false},
      {"the pause",
       {{"method", "POST"}, {"path", "/api/coach/full-context"}, {"stream", json::array({{{"destroy", true}}})}},
       "x", [this] { return world.clock->sleeps() > 0; }, false},
  };
  for (const auto& c : cases) {
    world.backend.reset();
    LogRecorder::installed().clear();
    script(c.rule);
    // Used by the pause row, where a pending status sends recovery into its pause.
    script({{"method", "GET"}, {"path", kStatusPath}, {"body", {{"status", "pending"}}}});
    // Must be set before the run starts. Otherwise the virtual clock would pass through the pauses
    // at once and the run could time out before the cancel.
    world.clock->hold_sleeps(true);
    const auto before = world.events().size();
    auto running = world.start(CoachWorld::args(true, c.transcript));
    ASSERT_TRUE(wait_until(c.waiting, 20s)) << c.name;
    world.cancel_in_flight();
    EXPECT_EQ(running.get(), "coach_cancelled") << c.name;
    EXPECT_EQ(world.events().size(), before) << c.name << ": no event";
    // Even in the pause row, where recovery has begun, a cancelled run logs no outcome at either
    // level.
    EXPECT_EQ(logged(log::Level::Warn, "coach_recovery"), 0u) << c.name;
    EXPECT_EQ(logged(log::Level::Info, "coach_recovery"), 0u) << c.name;
    if (c.discarded) {
      // The caller gets its answer without waiting for the discard, so the DELETE may arrive later
      // and is waited for.
      const auto discards = world.backend.wait_for_requests(kInputPath, 1);
      ASSERT_EQ(discards.size(), 1u) << c.name;
      EXPECT_EQ(discards[0]["method"], "DELETE");
    } else {
      EXPECT_TRUE(world.backend.requests(kInputPath).empty()) << c.name;
    }
  }
  world.clock->hold_sleeps(false);
}

TEST_F(CoachTest, ANewRequestCancelsTheOneInFlight) {
  // The rule stalls one request only, so the second request gets the default answer.
  script_stream("/api/coach/full-context", json::array({{{"write", ": ping\n\n"}}, {{"stall", true}}}), true, 1);
  auto first = world.start(CoachWorld::args());
  // The first POST must have used up the stalling rule before the second starts, or the second
  // could take it and hang.
  ASSERT_TRUE(wait_until([] { return LogRecorder::installed().has(log::Level::Info, "coach_stream: timing"); }, 20s));
  auto second = CoachWorld::args();
  second.client_request_id = "6c1f2a3b-4d5e-4f60-9b1c-2d3e4f5a6b7c";
  EXPECT_EQ(world.run(second), "");
  EXPECT_EQ(first.get(), "coach_cancelled");
  EXPECT_EQ(world.events(), kDefaultAnswer) << "the cancelled request sends nothing";
  EXPECT_EQ(world.state->lock()->active_coach_request->client_request_id, second.client_request_id);

  // A refused request replaces (and so cancels) the one before it too.
  script_stream("/api/coach/full-context", json::array({{{"write", ": ping\n\n"}}, {{"stall", true}}}), true, 1);
  // Without this, the timing line of the earlier runs would satisfy the wait below at once, before
  // the new stream is open.
  LogRecorder::installed().clear();
  auto stalled = world.start(CoachWorld::args());
  ASSERT_TRUE(wait_until([] { return LogRecorder::installed().has(log::Level::Info, "coach_stream: timing"); }, 20s));
  // Only the new request feels the missing meeting; the stalled one is already past that check.
  world.state->lock()->current_meeting_id.reset();
  EXPECT_EQ(world.run(second), "coach_meeting_required");
  // The new request takes the slot before it is checked, so even a refused one ends the request in
  // flight.
  EXPECT_EQ(stalled.get(), "coach_cancelled");
}

}  // namespace
}  // namespace briva::testing
