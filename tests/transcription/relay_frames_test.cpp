/*
 * Pins down how single relay frames are built, read and classified, without a socket or a real
 * clock. Outgoing audio gets an offset header taken from the capture origin; incoming JSON is
 * turned into an outcome, an event for the UI and an update of the pending tail. The tail's change
 * time rests on a fingerprint of the words, so the hash tests at the top support the tail tests at
 * the end. Times are passed in as fixed instants, and the expected events are compared as exact
 * text.
 */
#include "transcription/relay_frames.hpp"

#include <gtest/gtest.h>

namespace briva::transcription {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Emitted {
  std::vector<std::pair<std::string, json>> events;
  // The returned sink captures this object by pointer, so the Emitted must outlive it and must not
  // be moved while the sink is in use.
  EventSink sink() {
    return [this](std::string_view name, const json& payload) { events.emplace_back(std::string(name), payload); };
  }
};

TEST(SipHashTest, PaperVectorChecksTheWiring) {
  unsigned char key[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(i);
  std::string message;
  for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
  const std::vector<std::uint8_t> expected{0xe5, 0x45, 0xbe, 0x49, 0x61, 0xca, 0x29, 0xa1};
  // The arguments 2 and 4 are the compression and finalization round counts of SipHash, and 8 is
  // the length of the result in bytes.
  EXPECT_EQ(siphash(key, message, 2, 4, 8), expected);
}

TEST(SipHashTest, FingerprintSeesWordsOnlyAndTheirBoundaries) {
  const auto words = tail_fingerprint(json::parse(R"([{"text":"ab"},{"text":"c"}])"));
  // Markers, empty texts and the is_final flag leave the fingerprint alone, so a word that merely
  // becomes final does not count as a changed tail.
  EXPECT_EQ(words, tail_fingerprint(json::parse(R"([{"text":"ab"},{"text":"<end>"},{"text":""},{"text":"c","is_final":true}])")));
  // Both lists join to "abc"; the hash has to take in where one word ends, or these two would look
  // the same.
  EXPECT_NE(words, tail_fingerprint(json::parse(R"([{"text":"a"},{"text":"bc"}])")));
  // A list with only a marker, an empty list and a null all count as no words.
  EXPECT_EQ(tail_fingerprint(json::array()), tail_fingerprint(json::parse(R"([{"text":"<fin>"}])")));
  EXPECT_EQ(tail_fingerprint(json::array()), tail_fingerprint(json(nullptr)));
}

TEST(AudioMessageTest, OffsetHeaderFromTheCaptureOrigin) {
  const Instant start = Instant{} + 100s;
  audio::PcmFrame frame{{1, 2, 3, 4}, start + 1500ms, 0, std::nullopt};
  // The frame was captured 1,500 ms after the start and the recording offset is 250, so the header
  // holds 1750, which is 0x06D6 with the low byte first. Eight header bytes and four PCM bytes
  // make twelve.
  auto bytes = build_audio_message(frame, CaptureOrigin{start, 250});
  ASSERT_EQ(bytes.size(), 12u);
  const std::vector<std::uint8_t> header{0xD6, 0x06, 0, 0, 0, 0, 0, 0};  // 1750
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8), header);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 8, bytes.end()), frame.pcm);

  // A frame stamped before the origin counts as zero elapsed time instead of wrapping round, which
  // leaves just the offset of 250.
  EXPECT_EQ(capture_offset_ms({start, 250}, start - 3s), 250u);
  // The sum stops at the largest value; a wrapped one would put late audio near the beginning of
  // the timeline.
  EXPECT_EQ(capture_offset_ms({start, UINT64_MAX - 1}, start + 5s), UINT64_MAX);
  // Without an origin the message is the bare PCM, with no header at all.
  EXPECT_EQ(build_audio_message(frame, std::nullopt), frame.pcm);

  records::AppState state;
  EXPECT_FALSE(capture_timeline_origin(false, state));
  state.lock()->capture_started_at = start;
  state.lock()->recording_offset_ms = 9;
  auto origin = capture_timeline_origin(true, state);
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->recording_offset_ms, 9u);
  // A known start time is not enough: the flag must be true as well, or the audio goes out without
  // offsets.
  EXPECT_FALSE(capture_timeline_origin(false, state));
}

TEST(RelayCloseTest, RetryableCodes) {
  EXPECT_FALSE(relay_close_is_retryable(1002, ""));
  EXPECT_FALSE(relay_close_is_retryable(1003, ""));
  // Code 1008 is a policy refusal and normally final. The one exception is found by its exact
  // reason text, so even a trailing space makes it final again.
  EXPECT_TRUE(relay_close_is_retryable(1008, "stt channel already active"));
  EXPECT_FALSE(relay_close_is_retryable(1008, "forbidden"));
  EXPECT_FALSE(relay_close_is_retryable(1008, "stt channel already active "));
  EXPECT_TRUE(relay_close_is_retryable(1000, ""));
  EXPECT_TRUE(relay_close_is_retryable(1011, "x"));
}

TEST(FrameShapeTest, TailOpenAndCaptureTimeline) {
  EXPECT_EQ(frame_tail_open(json::parse(R"({"type":"soniox","tokens":[{"text":"hi"}]})")), true);
  // The word is final and the marker, though it has no is_final, does not count as an open word.
  EXPECT_EQ(frame_tail_open(json::parse(R"({"type":"soniox","tokens":[{"text":"hi","is_final":true},{"text":"<end>"}]})")), false);
  // Only a JSON boolean makes a word final; the string "true" leaves the tail open.
  EXPECT_EQ(frame_tail_open(json::parse(R"({"type":"soniox","tokens":[{"text":"hi","is_final":"true"}]})")), true);
  // A soniox frame whose tokens are not an array has a closed tail, while a frame of another type
  // gives no answer, so the caller can tell the two apart.
  EXPECT_EQ(frame_tail_open(json::parse(R"({"type":"soniox","tokens":{}})")), false);
  EXPECT_EQ(frame_tail_open(json::parse(R"({"type":"finished"})")), std::nullopt);

  EXPECT_TRUE(frame_keeps_capture_timeline(json::parse(R"({"type":"soniox","timeline":"capture-v2","stream_id":"s","content_cleared_at":null})")));
  EXPECT_FALSE(frame_keeps_capture_timeline(json::parse(R"({"type":"soniox","timeline":"capture-v1","stream_id":"s","content_cleared_at":null})")));
  // The content_cleared_at key has to be present even when its value is null; leaving it out
  // breaks the timeline.
  EXPECT_FALSE(frame_keeps_capture_timeline(json::parse(R"({"type":"soniox","timeline":"capture-v2","stream_id":"s"})")));
  EXPECT_FALSE(frame_keeps_capture_timeline(json::parse(R"({"type":"soniox","timeline":"capture-v2","stream_id":1,"content_cleared_at":null})")));
  // The timeline fields are demanded of soniox frames; a finished frame or a non-object passes
  // without them.
  EXPECT_TRUE(frame_keeps_capture_timeline(json::parse(R"({"type":"finished"})")));
  EXPECT_TRUE(frame_keeps_capture_timeline(json::parse("[1]")));
}

TEST(ProviderMessageTest, ExactDeltaBytesPerVariant) {
  Emitted emitted;
  auto sink = emitted.sink();
  TailState tail;
  // The context holds a pointer to the sink, so the sink has to be a named variable that lives as
  // long as the context.
  ProviderFrameContext context{SttChannel::K, 3, Instant{} + 1s, 1700000000123, &sink};

  const char* token_frame =
      R"({"type":"soniox","tokens":[{"text":"<fin>"},{"text":"","is_final":true},{"text":"Hi","speaker":"2"}],"timeline":"capture-v2","stream_id":"ab","message_seq":7,"final_audio_proc_ms":-1,"total_audio_proc_ms":900})";
  EXPECT_EQ(handle_provider_message(json::parse(token_frame), context, tail), ProviderFrameOutcome::Continue);
  EXPECT_EQ(handle_provider_message(json::parse(R"({"type":"finished","tokens":[{"text":"x"}],"total_audio_proc_ms":5})"), context, tail),
            ProviderFrameOutcome::Finished);
  EXPECT_EQ(handle_provider_message(json::parse(R"({"type":"error","error_code":503,"error_message":"busy","request_id":"r1"})"), context, tail),
            ProviderFrameOutcome::RetryableError);
  // A numeric error_message is not converted: the event carries an empty string, and the absent
  // code becomes 0, which is terminal.
  EXPECT_EQ(handle_provider_message(json::parse(R"({"type":"error","error_message":7})"), context, tail),
            ProviderFrameOutcome::TerminalError);
  EXPECT_EQ(handle_provider_message(json::parse(R"({"type":"persist_error"})"), context, tail), ProviderFrameOutcome::PersistError);
  EXPECT_EQ(handle_provider_message(json::parse(R"({"type":"ready"})"), context, tail), ProviderFrameOutcome::Continue);
  EXPECT_EQ(handle_provider_message(json::parse(R"("soniox")"), context, tail), ProviderFrameOutcome::Continue);

  // Seven messages give four events: one for the tokens, one for finished and two for the errors.
  // The persist_error, the ready and the bare JSON string emit nothing.
  ASSERT_EQ(emitted.events.size(), 4u);
  for (const auto& [name, _] : emitted.events) EXPECT_EQ(name, "tone-transcript-delta");
  // The JSON library writes object keys in sorted order, which makes a comparison of whole strings
  // stable. The negative final_audio_proc_ms of -1 comes out as 0, while markers and empty tokens
  // are passed on unchanged.
  EXPECT_EQ(emitted.events[0].second.dump(),
            R"({"channel":"K","client_emit_unix_ms":1700000000123,"final_audio_proc_ms":0,"message_seq":7,"session_seq":3,"stream_id":"ab","timeline":"capture-v2","tokens":[{"text":"<fin>"},{"is_final":true,"text":""},{"speaker":"2","text":"Hi"}],"total_audio_proc_ms":900})");
  // The finished event carries neither the token nor the 5 ms from its frame; both are replaced by
  // empty values. It also has no client_emit_unix_ms.
  EXPECT_EQ(emitted.events[1].second.dump(),
            R"({"channel":"K","final_audio_proc_ms":0,"finished":true,"message_seq":null,"session_seq":3,"stream_id":null,"timeline":null,"tokens":[],"total_audio_proc_ms":0})");
  EXPECT_EQ(emitted.events[2].second.dump(),
            R"({"channel":"K","error_code":503,"error_message":"busy","error_type":null,"final_audio_proc_ms":0,"message_seq":null,"request_id":"r1","session_seq":3,"stream_id":null,"timeline":null,"tokens":[],"total_audio_proc_ms":0})");
  EXPECT_EQ(emitted.events[3].second.dump(),
            R"({"channel":"K","error_code":0,"error_message":"","error_type":null,"final_audio_proc_ms":0,"message_seq":null,"request_id":null,"session_seq":3,"stream_id":null,"timeline":null,"tokens":[],"total_audio_proc_ms":0})");
}

TEST(ProviderMessageTest, ErrorClassification) {
  struct Case {
    const char* frame;
    ProviderFrameOutcome expected;
  };
  // A known error_type decides before the code: service_unavailable is retried despite 400, and
  // invalid_request is terminal despite 503. An unknown type falls back to the code, as with
  // "other" and 504. A code given as a string is not read as a number.
  const Case cases[] = {
      {R"({"type":"error","error_type":"service_unavailable","error_code":400})", ProviderFrameOutcome::RetryableError},
      {R"({"type":"error","error_type":"invalid_request","error_code":503})", ProviderFrameOutcome::TerminalError},
      {R"({"type":"error","error_code":501})", ProviderFrameOutcome::TerminalError},
      {R"({"type":"error","error_code":429})", ProviderFrameOutcome::RetryableError},
      {R"({"type":"error","error_type":"other","error_code":504})", ProviderFrameOutcome::RetryableError},
      {R"({"type":"error"})", ProviderFrameOutcome::TerminalError},
      {R"({"type":"error","error_code":"503"})", ProviderFrameOutcome::TerminalError},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_provider_error(json::parse(c.frame)), c.expected) << c.frame;
}

TEST(ProviderMessageTest, MarkersDriveThePendingTail) {
  TailState tail;
  EventSink none;
  const Instant t0 = Instant{} + 10s;
  auto at = [&](Instant now) { return ProviderFrameContext{SttChannel::M, 1, now, 0, &none}; };

  // A marker-only frame after a wordless start leaves the change time alone.
  handle_provider_message(json::parse(R"({"type":"soniox","tokens":[]})"), at(t0), tail);
  // The first frame sets the change time even though it has no words, since there was no earlier
  // fingerprint to compare with.
  EXPECT_EQ(tail.tail_changed_at, t0);
  tail.finalize_in_flight = true;
  handle_provider_message(json::parse(R"({"type":"soniox","tokens":[{"text":"<fin>"}]})"), at(t0 + 1s), tail);
  EXPECT_EQ(tail.tail_changed_at, t0);
  EXPECT_FALSE(tail.finalize_in_flight);

  // Final words still leave a pending tail until a marker arrives.
  handle_provider_message(json::parse(R"({"type":"soniox","tokens":[{"text":"a","is_final":true}]})"), at(t0 + 2s), tail);
  EXPECT_TRUE(tail.tail_pending);
  // The start of the tail is kept from its first pending frame, while the change time moves with
  // the words: "b" at 3 s moves it, and the same "b" at 4 s does not.
  EXPECT_EQ(tail.tail_since, t0 + 2s);
  EXPECT_EQ(tail.tail_changed_at, t0 + 2s);
  handle_provider_message(json::parse(R"({"type":"soniox","tokens":[{"text":"b"}]})"), at(t0 + 3s), tail);
  EXPECT_EQ(tail.tail_since, t0 + 2s);
  EXPECT_EQ(tail.tail_changed_at, t0 + 3s);
  handle_provider_message(json::parse(R"({"type":"soniox","tokens":[{"text":"b"}]})"), at(t0 + 4s), tail);
  EXPECT_EQ(tail.tail_changed_at, t0 + 3s);
  tail.tail_warned = true;
  tail.finalize_in_flight = true;
  handle_provider_message(json::parse(R"({"type":"soniox","tokens":[{"text":"<end>"}]})"), at(t0 + 5s), tail);
  EXPECT_FALSE(tail.tail_pending);
  EXPECT_FALSE(tail.tail_since);
  EXPECT_FALSE(tail.tail_warned);
  // An "<end>" closes the tail and resets the warning, but does not answer a finalize request;
  // "<fin>" does that, as shown above.
  EXPECT_TRUE(tail.finalize_in_flight);
}

}  // namespace
}  // namespace briva::transcription
