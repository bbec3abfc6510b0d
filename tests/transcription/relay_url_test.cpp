/*
 * Checks the text of the relay URL in its two stages, then the ids that go into it. relay_url_base
 * turns a backend address, channel, meeting id and language hints into a WebSocket URL or refuses
 * them, and relay_attempt_url appends what differs from one connection attempt to the next. The
 * last test feeds new_attempt_id fixed bytes and compares the id with its hyphen-free form, the
 * stream id.
 */
#include "transcription/relay_url.hpp"

#include <gtest/gtest.h>

#include "transcription/attempt_receipts.hpp"

namespace briva::transcription {
namespace {

constexpr const char* kMeeting = "0b6c9a8e-52f1-4c1a-9a53-6a6f3f3f9d10";

TEST(RelayUrlTest, BaseSchemesAndTrailingSlashes) {
  struct Case {
    const char* base;
    SttChannel channel;
    const char* expected_prefix;
  };
  // http becomes ws and https becomes wss; an address with no scheme is taken as https. Trailing
  // slashes are cut before the path is added, so two of them still leave a single slash before
  // api.
  const Case cases[] = {
      {"https://api.example.test", SttChannel::M, "wss://api.example.test/api/stt?"},
      {"http://127.0.0.1:8080", SttChannel::M, "ws://127.0.0.1:8080/api/stt?"},
      {"api.example.test", SttChannel::M, "wss://api.example.test/api/stt?"},
      {"https://api.example.test/", SttChannel::K, "wss://api.example.test/api/stt?"},
      {"http://127.0.0.1:8080//", SttChannel::K, "ws://127.0.0.1:8080/api/stt?"},
  };
  for (const auto& c : cases) {
    auto url = relay_url_base(c.base, c.channel, kMeeting, "ru,en");
    ASSERT_TRUE(url) << c.base;
    EXPECT_TRUE(url->starts_with(c.expected_prefix)) << *url;
  }
}

TEST(RelayUrlTest, QueryOrderAndTheDiarizationOfK) {
  auto m = relay_url_base("https://b.test", SttChannel::M, kMeeting, "ru,en");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, std::string("wss://b.test/api/stt?speaker=M&meeting_id=") + kMeeting + "&languages=ru,en&timeline=capture-v2");
  auto k = relay_url_base("https://b.test", SttChannel::K, kMeeting, "ru,en");
  ASSERT_TRUE(k);
  EXPECT_EQ(*k, std::string("wss://b.test/api/stt?speaker=K&meeting_id=") + kMeeting +
                    "&languages=ru,en&diarization=macos-v1&diarization_context=continuous-v1&timeline=capture-v2");
}

TEST(RelayUrlTest, AHostileHintCannotAddAParameter) {
  // Percent-encoding turns & into %26, = into %3D and # into %23, while the comma between
  // languages stays as it is. Unencoded, the hint would bring in a second speaker parameter.
  auto url = relay_url_base("http://127.0.0.1:1", SttChannel::M, kMeeting, "en&speaker=K#x,ru");
  ASSERT_TRUE(url);
  EXPECT_NE(url->find("&languages=en%26speaker%3DK%23x,ru&timeline=capture-v2"), std::string::npos) << *url;
  EXPECT_EQ(url->find("speaker=K"), std::string::npos);
}

TEST(RelayUrlTest, RefusesABadMeetingIdOrAHostlessBase) {
  EXPECT_FALSE(relay_url_base("https://b.test", SttChannel::M, "not-a-meeting", "ru"));
  EXPECT_FALSE(relay_url_base("https://b.test", SttChannel::M, "0B6C9A8E-52F1-4C1A-9A53-6A6F3F3F9D10x", "ru"));
  EXPECT_FALSE(relay_url_base("", SttChannel::M, kMeeting, "ru"));
}

TEST(RelayUrlTest, AttemptParametersAndReplay) {
  EXPECT_EQ(relay_attempt_url("wss://b.test/api/stt?speaker=M", "a-1", "g-2", std::nullopt),
            "wss://b.test/api/stt?speaker=M&attempt_id=a-1&capture_generation=g-2");
  EXPECT_EQ(relay_attempt_url("wss://b.test/api/stt?speaker=M", "a-1", "g-2", std::string("a-0")),
            "wss://b.test/api/stt?speaker=M&attempt_id=a-1&capture_generation=g-2&replay_of=a-0");
}

TEST(AttemptIdTest, VersionFourLowerCaseAndItsStreamId) {
  // The version and variant bits are overwritten whatever the random source gives: the digit at
  // index 14 is 4 even for 0xFF, and by the UUID layout the one at index 19 is 8 for 0x00, 9 for
  // 0x5A and b for 0xFF.
  for (unsigned char fill : {0x00, 0xFF, 0x5A}) {
    auto id = new_attempt_id([fill](unsigned char* out, std::size_t size) { std::fill(out, out + size, fill); });
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[13], '-');
    EXPECT_EQ(id[14], '4');
    EXPECT_TRUE(std::string("89ab").find(id[19]) != std::string::npos) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
    std::string compact;
    for (char c : id)
      if (c != '-') compact.push_back(c);
    nlohmann::json stream_id = compact;
    EXPECT_TRUE(stream_id_matches_attempt(&stream_id, id));
    nlohmann::json other = compact + "0";
    EXPECT_FALSE(stream_id_matches_attempt(&other, id));
    EXPECT_FALSE(stream_id_matches_attempt(nullptr, id));
  }
  EXPECT_NE(new_attempt_id(system_random_bytes()), new_attempt_id(system_random_bytes()));
}

}  // namespace
}  // namespace briva::transcription
