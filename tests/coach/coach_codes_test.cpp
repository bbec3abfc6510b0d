// Coach codes of refused requests, the status record of a request, and the
// shape of the channel's messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coach/coach_event.hpp"
#include "coach/coach_recovery.hpp"
#include "coach/coach_request.hpp"

namespace briva::coach {
namespace {

TEST(CoachErrorCode, MapsStatusesAndReadsOnlyDetailCode) {
  struct Case {
    int status;
    std::string body;
    std::string code;
  };
  // The status decides first. 400 and 429 ignore even a well-formed code in the body. 402 means a
  // limit unless detail.code is exactly request_in_flight, in lower case. 409 and 426 pass on the
  // known codes found in detail.code, and fall back to coach_context_unavailable when the code is
  // at the top level, detail is a plain string or the body is not JSON. 500 to 599 count as the
  // service being unavailable, while 600 is a plain failure.
  const std::vector<Case> cases = {
      {400, R"({"detail":{"code":"request_in_flight"}})", "coach_invalid_request"},
      {422, "", "coach_invalid_request"},
      {401, "", "coach_reauthenticate"},
      {403, "", "coach_reauthenticate"},
      {402, R"({"detail":{"code":"request_in_flight"}})", "coach_in_flight"},
      {402, R"({"detail":{"code":5}})", "coach_limit"},
      {402, "Payment Required", "coach_limit"},
      {402, R"({"detail":{"code":"REQUEST_IN_FLIGHT"}})", "coach_limit"},
      {409, R"({"detail":"coach_context_missing"})", "coach_context_unavailable"},
      {409, R"({"code":"coach_context_missing"})", "coach_context_unavailable"},
      {409, R"({"detail":{"code":"coach_context_missing"}})", "coach_context_missing"},
      {426, R"({"detail":{"code":"client_update_required"}})", "coach_client_update_required"},
      {409, R"({"detail":{"code":"coach_audio_unavailable"}})", "coach_audio_unavailable"},
      {426, R"({"detail":{"code":"coach_question_not_heard"}})", "coach_question_not_heard"},
      {409, R"({"detail":{"code":"coach_context_already_used"}})", "coach_context_already_used"},
      {426, "not json", "coach_context_unavailable"},
      {429, R"({"detail":{"code":"request_in_flight"}})", "coach_rate_limited"},
      {404, "", "coach_request_failed"},
      {405, "", "coach_request_failed"},
      {408, "", "coach_request_failed"},
      {499, "", "coach_request_failed"},
      {500, "", "coach_service_unavailable"},
      {599, "", "coach_service_unavailable"},
      {600, "", "coach_request_failed"},
      {304, "", "coach_request_failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(coach_error_code(static_cast<std::uint16_t>(c.status), c.body), c.code) << c.status << " " << c.body;
}

TEST(CoachRequestStatus, ReadsObjectsAndTriplesAndRefusesBadReceipts) {
  // 64 characters, the length of a SHA-256 digest written in hex.
  const std::string digest(64, 'a');
  const std::string receipt = R"({"version":"full-v1","mode":"full","snapshot_sha256":")" + digest + R"(","complete":true})";
  struct Case {
    std::string text;
    bool reads;
    bool with_receipt;
  };
  // A record is an object or an array of exactly three: status, response, receipt. Unknown keys
  // are ignored and a null context reads as no receipt. A receipt that is there but incomplete, or
  // that repeats a key even with the same value, makes the whole record unreadable; it is not read
  // as a record without a receipt.
  const std::vector<Case> cases = {
      {R"({"status":"pending"})", true, false},
      {R"({"status":"completed","response":"x","context":null,"extra":1})", true, false},
      {R"({"status":"completed","response":"x","context":)" + receipt + "}", true, true},
      {R"(["completed","x",)" + receipt + "]", true, true},
      {R"(["completed","x"])", false, false},
      {R"({"response":"x"})", false, false},
      {R"({"status":1})", false, false},
      {R"({"status":"completed","response":5})", false, false},
      {R"({"status":"completed","response":"x","context":{"version":"full-v1"}})", false, false},
      {R"({"status":"completed","response":"x","context":{"version":"full-v1","version":"full-v1","mode":"full","snapshot_sha256":")" +
           digest + R"(","complete":true}})",
       false, false},
      {"not json", false, false},
  };
  for (const auto& c : cases) {
    auto record = parse_coach_request_status(c.text);
    EXPECT_EQ(record.has_value(), c.reads) << c.text;
    if (record) {
      EXPECT_EQ(record->context.has_value(), c.with_receipt) << c.text;
    }
  }
}

TEST(CoachEvents, KindComesFirst) {
  // The dumped text is compared, so the order of the keys is part of the check. An object sorted
  // by key would put code before kind.
  EXPECT_EQ(coach_event_json(CoachEvent::error("coach_limit")).dump(), R"({"kind":"error","code":"coach_limit"})");
  EXPECT_EQ(coach_event_json(CoachEvent::chunk("a/b")).dump(), R"({"kind":"chunk","text":"a/b"})");
  EXPECT_EQ(coach_event_json(CoachEvent::done()).dump(), R"({"kind":"done"})");
  int sent = 0;
  // The callback reports failure and counts its calls, so a retry would show up as a second one.
  send_coach_event([&](shell::Json) -> Status {
    ++sent;
    return err("page gone");
  }, CoachEvent::done());
  EXPECT_EQ(sent, 1) << "a failed send is ignored, not retried";
}

TEST(CoachBody, ProfileIdsAndTheWrittenForm) {
  // Letters, digits, "-" and "_" are accepted, and 300 characters are not too long. The refused
  // ids below are an empty one and ones with a space, a non-ASCII letter, a slash or a dot.
  for (const std::string& id : {std::string("abc"), std::string("A-b_9"), std::string(300, 'x')}) EXPECT_TRUE(is_valid_profile_id(id)) << id;
  for (const char* id : {"", "a b", "ä", "a/b", "a.b"}) EXPECT_FALSE(is_valid_profile_id(id)) << id;
  // Raw UTF-8, control characters escaped, "/" left as it is.
  EXPECT_EQ(*serialize_coach_body(nlohmann::json{{"t", "é/\n\x01"}}), "{\"t\":\"é/\\n\\u0001\"}");
}

}  // namespace
}  // namespace briva::coach
