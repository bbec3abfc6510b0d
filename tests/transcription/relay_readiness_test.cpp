/*
 * Checks the decisions made while a relay connection is being opened. A refused upgrade either
 * ends the session or leaves room for another try, depending on its HTTP status. After a
 * successful connect, the first message is read for what the relay declares, and a message that is
 * not a ready frame is handed back so that its content can still be processed.
 */
#include "transcription/relay_readiness.hpp"

#include <gtest/gtest.h>

namespace briva::transcription {
namespace {

constexpr const char* kAttempt = "1c8f4f8e-2b7a-4d4c-9f00-0123456789ab";

net::WsIncoming text(std::string data) { return {net::WsIncoming::Kind::Text, std::move(data), 0, {}}; }

TEST(UpgradeStatusTest, WhichRefusalsEndTheSession) {
  for (unsigned status : {400u, 401u, 403u, 404u, 410u, 499u}) {
    net::WsConnectFailure failure{false, "declined", status};
    EXPECT_TRUE(upgrade_refusal_is_fatal(failure)) << status;
  }
  // These client errors describe a passing state such as a timeout, a conflict or too many
  // requests, so they are not fatal; neither are server errors, a redirect or a failure with no
  // HTTP status.
  for (unsigned status : {408u, 409u, 425u, 429u, 500u, 503u, 301u}) {
    net::WsConnectFailure failure{false, "declined", status};
    EXPECT_FALSE(upgrade_refusal_is_fatal(failure)) << status;
  }
  EXPECT_FALSE(upgrade_refusal_is_fatal({false, "connection refused", std::nullopt}));
  EXPECT_FALSE(upgrade_refusal_is_fatal({true, "timeout", std::nullopt}));
}

TEST(ReadinessTest, FlagsByFirstMessage) {
  struct Case {
    net::WsIncoming first;
    bool declared, intact, receipts, kept;
  };
  const std::string id = kAttempt;
  // A timeline of some other version counts as declared but not intact. Receipts also need the
  // attempt protocol and our own attempt id, so "another" switches them off while the timeline
  // stays intact. A ready frame is used up here; everything else, even text that does not parse,
  // is kept.
  const Case cases[] = {
      {text(R"({"type":"ready","timeline":"capture-v2","attempt_protocol":"capture-attempt-v1","attempt_id":")" + id + "\"}"), true, true, true, false},
      {text(R"({"type":"ready","timeline":"capture-v1"})"), true, false, false, false},
      {text(R"({"type":"ready","timeline":"capture-v2","attempt_protocol":"capture-attempt-v1","attempt_id":"another"})"), true, true, false, false},
      {text(R"({"type":"soniox","timeline":"capture-v2","tokens":[{"text":"hi"}]})"), true, true, false, true},
      {text(R"({"type":"ready"})"), false, false, false, false},
      {text("not json"), false, false, false, true},
      {text(R"(["ready"])"), false, false, false, true},
      {net::WsIncoming{net::WsIncoming::Kind::Binary, "xx", 0, {}}, false, false, false, true},
      // Nesting past the limit is refused before parsing, like malformed JSON.
      {text(R"({"type":"ready","timeline":"capture-v2","x":)" + std::string(300, '[') + std::string(300, ']') + "}"), false, false, false, true},
  };
  for (const auto& c : cases) {
    auto readiness = read_readiness(c.first, kAttempt);
    EXPECT_EQ(readiness.timeline_declared, c.declared) << c.first.data;
    EXPECT_EQ(readiness.timeline_frames_intact, c.intact) << c.first.data;
    EXPECT_EQ(readiness.receipts_enabled, c.receipts) << c.first.data;
    EXPECT_EQ(readiness.first_message.has_value(), c.kept) << c.first.data;
    // The kept message must come back unchanged, as it may already carry the first tokens.
    if (c.kept) {
      EXPECT_EQ(readiness.first_message->data, c.first.data);
    }
  }
}

}  // namespace
}  // namespace briva::transcription
