/*
 * Drives one relay stream by hand through its whole life: frames are taken and reported as sent,
 * relay messages are fed in, and the timers are asked what to do at a given instant. No socket is
 * involved; the test plays the part of the loop that does the sending and reports the result.
 * Streams made in one test share a session record, which carries the back-off, the stall recovery,
 * the reconnect notice and the recorded startup audio from one connection to the next. Several
 * tests depend on a limit being tested exactly at its edge.
 */
#include "transcription/relay_stream.hpp"

#include <gtest/gtest.h>

#include "support/log_recorder.hpp"

namespace briva::transcription {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A stream connected at t0 on a manual clock.
class RelayStreamTest : public ::testing::Test {
 protected:
  // Reads the receipts member at the time of the call, so a test has to set it before making the
  // stream. The callbacks write into the fixture, and a fixed 42 stands in for the wall clock.
  RelayStream make(SttChannel channel = SttChannel::M, bool timeline_declared = false, std::chrono::milliseconds failsafe = 4000ms) {
    StreamSetup setup;
    setup.channel = channel;
    setup.session_seq = 2;
    setup.attempt_id = "1c8f4f8e-2b7a-4d4c-9f00-0123456789ab";
    setup.timeline_declared = timeline_declared;
    setup.failsafe = failsafe;
    setup.receipts_enabled = receipts;
    setup.connected_at = t0;
    StreamDeps deps;
    deps.emit = [this](std::string_view name, const json& payload) { events.emplace_back(std::string(name), payload); };
    deps.reconnect_notice = [this](bool reconnecting) { notices.push_back(reconnecting); };
    deps.unix_ms = [] { return std::int64_t{42}; };
    return RelayStream(setup, session, deps);
  }
  static net::WsIncoming text(const std::string& data) { return {net::WsIncoming::Kind::Text, data, 0, {}}; }
  // Audio runs at 32 bytes per millisecond in these tests, so 1,600 bytes are 50 ms. The fill byte
  // matters too: zeros are silence to the voice counter, whatever the voiced flag says.
  static audio::PcmFrame frame(std::size_t bytes, std::uint8_t fill, bool voiced) {
    return audio::PcmFrame{std::vector<std::uint8_t>(bytes, fill), Instant{} + 1000s, 0, voiced};
  }
  // Sends the frame successfully.
  void send(RelayStream& stream, const audio::PcmFrame& pcm, Instant now) {
    // A failed ASSERT here leaves this helper but not the test that called it.
    ASSERT_TRUE(stream.take_frame(pcm, now, std::nullopt));
    EXPECT_EQ(stream.frame_sent(pcm, SendOutcome{Status{}, std::nullopt}, now, 0), std::nullopt);
  }

  // Members are initialized in the order they are declared, so t0 has to stay above session, which
  // uses it.
  const Instant t0 = Instant{} + 1000s;
  bool receipts = false;
  SessionProgress session{t0 - 3s};
  std::vector<std::pair<std::string, json>> events;
  std::vector<bool> notices;
  testing::LogRecorder& logs = testing::LogRecorder::installed();
  // The recorder is shared, so messages from an earlier test would otherwise be counted in this
  // one.
  void SetUp() override { logs.clear(); }
};

TEST_F(RelayStreamTest, WatermarksWaitForTheProcessedAudio) {
  auto stream = make();
  auto [at_once, at_once_rx] = make_oneshot<std::monostate>();
  // With no audio sent there is nothing to wait for, and holding the watermark would block its
  // owner.
  stream.watermark(audio::SttWatermark{std::move(at_once)});
  EXPECT_TRUE(at_once_rx.ready() && at_once_rx.wait()) << "nothing sent: answered at once";

  send(stream, frame(160'000, 1, true), t0);  // 5,000 ms
  auto [first, first_rx] = make_oneshot<std::monostate>();
  // A watermark remembers how much audio had been sent when it arrived: this one waits for 5,000
  // ms, the next for 6,000 ms.
  stream.watermark(audio::SttWatermark{std::move(first)});
  send(stream, frame(32'000, 1, true), t0);  // 6,000 ms
  auto [second, second_rx] = make_oneshot<std::monostate>();
  stream.watermark(audio::SttWatermark{std::move(second)});
  EXPECT_EQ(stream.waiting_watermarks(), 2u);

  // One millisecond short is not enough.
  stream.handle_relay_frame(text(R"({"type":"soniox","tokens":[],"total_audio_proc_ms":4999})"), t0);
  EXPECT_FALSE(first_rx.ready());
  // A processed time given as a string is ignored; read as a number it would have answered both
  // watermarks.
  stream.handle_relay_frame(text(R"({"type":"soniox","tokens":[],"total_audio_proc_ms":"6000"})"), t0);
  EXPECT_FALSE(first_rx.ready());
  // The processed time of a finished frame counts as well, and reaching exactly 5,000 ms is enough
  // for the first watermark but not the second.
  stream.handle_relay_frame(text(R"({"type":"finished","total_audio_proc_ms":5000})"), t0);
  EXPECT_TRUE(first_rx.ready() && first_rx.wait());
  EXPECT_FALSE(second_rx.ready());
  stream.drop_waiters();
  // Dropping makes the receiver ready with a failed wait, so a waiting caller wakes up and can
  // tell this from an answer.
  ASSERT_TRUE(second_rx.ready());
  EXPECT_FALSE(second_rx.wait()) << "a stream end drops it unanswered";
}

TEST_F(RelayStreamTest, IdleEndsAfterTwelveSecondsForMAndSixtyForK) {
  auto m = make(SttChannel::M);
  EXPECT_EQ(m.housekeeping(t0 + 11'999ms, false).kind, Housekeeping::Kind::Nothing);
  // The limit is reached at exactly 12 s, but audio still in the queue would be lost if the stream
  // ended now.
  EXPECT_EQ(m.housekeeping(t0 + 12s, true).kind, Housekeeping::Kind::Nothing) << "queued audio postpones it";
  auto idle = m.housekeeping(t0 + 12s, false);
  EXPECT_EQ(idle.kind, Housekeeping::Kind::End);
  EXPECT_EQ(idle.reason, "channel-idle");

  auto k = make(SttChannel::K);
  EXPECT_EQ(k.housekeeping(t0 + 59s, false).kind, Housekeeping::Kind::Nothing);
  EXPECT_EQ(k.housekeeping(t0 + 60s, false).reason, "channel-idle");
}

TEST_F(RelayStreamTest, AChangingOpenTailPostponesTheIdleEnd) {
  // The failsafe is switched off so that a finalize request does not get in the way of the idle
  // check.
  auto m = make(SttChannel::M, false, 0ms);
  m.handle_relay_frame(text(R"({"type":"soniox","tokens":[{"text":"a"}]})"), t0 + 5s);
  EXPECT_TRUE(m.tail_open());
  // Twelve seconds after the connect, but only seven since the tail changed at 5 s.
  EXPECT_EQ(m.housekeeping(t0 + 12s, false).kind, Housekeeping::Kind::Nothing);
  m.handle_relay_frame(text(R"({"type":"soniox","tokens":[{"text":"ab"}]})"), t0 + 10s);
  EXPECT_EQ(m.housekeeping(t0 + 21s, false).kind, Housekeeping::Kind::Nothing);
  // The last change was at 10 s, so 21 s is one second short and 22 s ends the stream, although
  // the tail is still open.
  EXPECT_EQ(m.housekeeping(t0 + 22s, false).reason, "channel-idle");
}

TEST_F(RelayStreamTest, FailsafeFinalizeAfterFourSecondsNotWithinOneAndAHalfOfTheLast) {
  auto stream = make();
  stream.handle_relay_frame(text(R"({"type":"soniox","tokens":[{"text":"a"}]})"), t0);
  EXPECT_EQ(stream.housekeeping(t0 + 3'999ms, false).kind, Housekeeping::Kind::Nothing);
  EXPECT_EQ(stream.housekeeping(t0 + 4s, false).kind, Housekeeping::Kind::SendFinalize);
  // The flag is set when the finalize is requested, not when the send is reported, so a second
  // request cannot slip in between.
  EXPECT_TRUE(stream.tail().finalize_in_flight);
  EXPECT_EQ(stream.finalize_sent(SendOutcome{Status{}, std::nullopt}, true), std::nullopt);
  EXPECT_EQ(stream.housekeeping(t0 + 5s, false).kind, Housekeeping::Kind::Nothing) << "one in flight";
  // "<fin>" arrives but the tail is pending again at once.
  stream.handle_relay_frame(text(R"({"type":"soniox","tokens":[{"text":"<fin>"},{"text":"b"}]})"), t0 + 1s);
  EXPECT_FALSE(stream.tail().finalize_in_flight);
  EXPECT_EQ(stream.housekeeping(t0 + 5s, false).kind, Housekeeping::Kind::Nothing) << "within 1.5 s of the last finalize";
  // The last finalize was asked for at 4 s, and 1.5 s later the next one is allowed.
  EXPECT_EQ(stream.housekeeping(t0 + 5'500ms, false).kind, Housekeeping::Kind::SendFinalize);
}

TEST_F(RelayStreamTest, FailsafeOffAtZeroAndWithADeclaredTimeline) {
  auto off = make(SttChannel::M, false, 0ms);
  off.handle_relay_frame(text(R"({"type":"soniox","tokens":[{"text":"a"}]})"), t0);
  logs.clear();
  // The loop stops at 10 s, before the 12 s idle end of an M stream.
  for (auto at = t0; at < t0 + 11s; at += 1s) EXPECT_EQ(off.housekeeping(at, false).kind, Housekeeping::Kind::Nothing);
  EXPECT_EQ(logs.count_containing(log::Level::Warn, "pending tail stuck"), 0u);

  auto declared = make(SttChannel::M, true);
  // The failsafe has its normal 4 s here, so the declared timeline is what keeps the finalize from
  // being sent.
  declared.handle_relay_frame(text(R"({"type":"soniox","tokens":[{"text":"a"}]})"), t0);
  EXPECT_EQ(declared.housekeeping(t0 + 5s, false).kind, Housekeeping::Kind::Nothing);
  EXPECT_FALSE(declared.begin_mute_finalize(t0 + 5s)) << "a declared timeline never sends a mute finalize";
  // An empty outcome reports that nothing was sent. The call is still needed, because it writes
  // the log line about the muted channel.
  EXPECT_EQ(declared.finalize_sent(std::nullopt, false), std::nullopt);
  EXPECT_TRUE(logs.has(log::Level::Info, "tone-shadow channel muted — audio suppressed, stream kept alive"));
}

TEST_F(RelayStreamTest, StuckTailWarnsOnceAfterTwelveSeconds) {
  // K is used because its idle limit is 60 s; an M stream would reach its end at the same 12 s as
  // this test.
  auto stream = make(SttChannel::K);
  stream.handle_relay_frame(text(R"({"type":"soniox","tokens":[{"text":"a"}]})"), t0);
  logs.clear();
  // Keep the failsafe finalize in flight so only the warning is looked at.
  stream.housekeeping(t0 + 4s, false);
  // Exactly 12 s is still quiet; the warning needs a tail older than that.
  stream.housekeeping(t0 + 12s, false);
  EXPECT_EQ(logs.count_containing(log::Level::Warn, "pending tail stuck"), 0u);
  stream.housekeeping(t0 + 12'001ms, false);
  // The tail is still stuck, but tail_warned keeps the log from repeating the message at each
  // check.
  stream.housekeeping(t0 + 13s, false);
  EXPECT_EQ(logs.count_containing(log::Level::Warn, "pending tail stuck"), 1u);
}

TEST_F(RelayStreamTest, MuteFinalizeOnlyOnceInFlight) {
  auto stream = make();
  EXPECT_TRUE(stream.begin_mute_finalize(t0));
  EXPECT_FALSE(stream.begin_mute_finalize(t0 + 1s));
  EXPECT_EQ(stream.finalize_sent(SendOutcome{err("broken pipe"), std::nullopt}, false), "send-err");
  // A persist error read during the send outranks the failed send, as it says more about what
  // became of the text.
  EXPECT_EQ(stream.finalize_sent(SendOutcome{err("x"), std::string("persist-error")}, false), "persist-error");
  EXPECT_EQ(stream.finalize_sent(SendOutcome{Status{}, std::string("finished")}, false), "finished");
}

TEST_F(RelayStreamTest, KeepaliveTicksEveryFifteenSecondsFromTheConnect) {
  auto stream = make();
  // The first tick is due 15 s after the connect, not at once.
  EXPECT_FALSE(stream.take_keepalive_tick(t0));
  EXPECT_FALSE(stream.take_keepalive_tick(t0 + 14'999ms));
  EXPECT_TRUE(stream.take_keepalive_tick(t0 + 15s));
  EXPECT_FALSE(stream.take_keepalive_tick(t0 + 16s));
  EXPECT_TRUE(stream.take_keepalive_tick(t0 + 61s)) << "missed ticks are skipped";
  // The schedule stays on multiples of 15 s from the connect. The ticks at 30, 45 and 60 s
  // collapse into the one taken at 61 s, and the next is due at 75 s rather than 76 s.
  EXPECT_EQ(stream.next_keepalive(), t0 + 75s);
  EXPECT_TRUE(stream.take_housekeeping_tick(t0 + 1s));
}

TEST_F(RelayStreamTest, FinishedDuringASendWithAudioUnprocessedIsARecvError) {
  auto stream = make();
  auto pcm = frame(3'200, 1, true);
  ASSERT_TRUE(stream.take_frame(pcm, t0, std::nullopt));
  // The relay finishes while the frame is still being sent: 3,200 bytes are 100 ms, of which it
  // has processed 50.
  auto step = stream.handle_relay_frame(text(R"({"type":"finished","total_audio_proc_ms":50})"), t0);
  ASSERT_EQ(step.kind, RelayStep::Kind::End);
  // Ending as "finished" would hide the 50 ms that were not processed, so the end is reported as a
  // receive error.
  EXPECT_EQ(stream.frame_sent(pcm, SendOutcome{Status{}, step.text}, t0, 0), "recv-err");

  auto done = make();
  ASSERT_TRUE(done.take_frame(pcm, t0, std::nullopt));
  auto all = done.handle_relay_frame(text(R"({"type":"finished","total_audio_proc_ms":100})"), t0);
  // With the full 100 ms processed, the same sequence is a normal finish.
  EXPECT_EQ(done.frame_sent(pcm, SendOutcome{Status{}, all.text}, t0, 0), "finished");
  EXPECT_EQ(done.frame_sent(pcm, SendOutcome{err("reset"), std::string("persist-error")}, t0, 0), "persist-error");
  // A failed send outranks "finished" but not "persist-error", so the order is persist error, send
  // error, finished.
  EXPECT_EQ(done.frame_sent(pcm, SendOutcome{err("reset"), std::string("finished")}, t0, 0), "send-err");
}

TEST_F(RelayStreamTest, APingFailingAfterFinishedIsAPingError) {
  auto stream = make();
  // A finished frame does not cover up a failed ping; it becomes the reason when the ping itself
  // went out.
  EXPECT_EQ(stream.ping_sent(SendOutcome{err("closed"), std::string("finished")}), "ping-err");
  EXPECT_EQ(stream.ping_sent(SendOutcome{Status{}, std::string("finished")}), "finished");
  EXPECT_EQ(stream.ping_sent(SendOutcome{err("closed"), std::nullopt}), "ping-err");
  EXPECT_EQ(stream.ping_sent(SendOutcome{Status{}, std::nullopt}), std::nullopt);
}

TEST_F(RelayStreamTest, RelayReadsEndTheStreamByKind) {
  auto stream = make();
  struct Case {
    net::WsIncoming incoming;
    RelayStep::Kind kind;
    std::string reason;
  };
  const Case cases[] = {
      {{net::WsIncoming::Kind::Failed, "reset", 0, {}}, RelayStep::Kind::End, "recv-err"},
      {{net::WsIncoming::Kind::Ended, "", 0, {}}, RelayStep::Kind::End, "server-close"},
      {{net::WsIncoming::Kind::Closed, "", 0, {}}, RelayStep::Kind::End, "server-close"},
      {{net::WsIncoming::Kind::Closed, "", 1008, "stt channel already active"}, RelayStep::Kind::End, "server-close"},
      {{net::WsIncoming::Kind::Closed, "", 1008, "forbidden"}, RelayStep::Kind::End, "authorization-error"},
      {{net::WsIncoming::Kind::Binary, "x", 0, {}}, RelayStep::Kind::Continue, ""},
      {text("{"), RelayStep::Kind::Continue, ""},
      {text(R"({"type":"error","error_type":"limit_exceeded"})"), RelayStep::Kind::End, "soniox-error"},
      {text(R"({"type":"error","error_code":501})"), RelayStep::Kind::End, "terminal-soniox-error"},
      {text(R"({"type":"persist_error"})"), RelayStep::Kind::End, "persist-error"},
  };
  // One stream takes the whole table, so a step that ends the stream must not change how the next
  // message is read. Malformed JSON and binary messages are skipped without ending anything, and a
  // 1008 close is split by its reason text.
  for (const auto& c : cases) {
    auto step = stream.handle_relay_frame(c.incoming, t0);
    EXPECT_EQ(step.kind, c.kind) << c.incoming.data;
    EXPECT_EQ(step.text, c.reason) << c.incoming.data;
  }
  EXPECT_EQ(stream.receipt_verdict(), ReceiptVerdict::NotPersisted);
}

TEST_F(RelayStreamTest, AnErrorsReceiptCountsOnlyForThisAttempt) {
  // Has to be set before make, which copies it into the stream's setup.
  receipts = true;
  // The stream id is the attempt id without its hyphens, so the two agree within each frame. In
  // the second case nothing but the mismatch with the stream's own attempt id can reject the
  // receipt.
  const auto error_with_receipt = [](const std::string& attempt) {
    std::string stream;
    for (char c : attempt)
      if (c != '-') stream.push_back(c);
    return text(json{{"type", "error"}, {"error_type", "internal_error"}, {"stream_id", stream}, {"timeline", "capture-v2"},
                     {"content_cleared_at", nullptr},
                     {"attempt_receipt", {{"protocol", "capture-attempt-v1"}, {"attempt_id", attempt}, {"state", "partial_aborted"},
                                          {"saved_tokens", 2}, {"received_audio_ms", 300}, {"content_cleared_at", nullptr}}}}
                    .dump());
  };
  auto own = make();
  own.handle_relay_frame(error_with_receipt("1c8f4f8e-2b7a-4d4c-9f00-0123456789ab"), t0);
  // A partial receipt with two saved tokens is enough to count as persisted.
  EXPECT_EQ(own.receipt_verdict(), ReceiptVerdict::Persisted);
  auto other = make();
  other.handle_relay_frame(error_with_receipt("2d9a5a9f-3c8b-4e5d-8a11-123456789abc"), t0);
  EXPECT_EQ(other.receipt_verdict(), ReceiptVerdict::NotPersisted) << "another attempt's receipt saves nothing of this one";
}

TEST_F(RelayStreamTest, FirstTokensAreCountedOnceAndRecoverTheNotice) {
  auto stream = make();
  session.backoff = 8s;
  stream.handle_relay_frame(text(R"({"type":"soniox","tokens":[]})"), t0);
  EXPECT_FALSE(session.tokens_seen) << "an empty token list is not the first token";
  EXPECT_EQ(session.backoff, 500ms) << "a soniox frame resets the back-off";
  session.reconnect_notice = true;
  stream.handle_relay_frame(text(R"({"type":"soniox","tokens":[{"text":"hi"}]})"), t0 + 1s);
  stream.handle_relay_frame(text(R"({"type":"soniox","tokens":[{"text":"hi"}]})"), t0 + 2s);
  EXPECT_TRUE(session.tokens_seen);
  EXPECT_FALSE(session.reconnect_notice);
  // Two token frames arrive, but the recovery is announced once, because the first clears the flag
  // in the session.
  EXPECT_EQ(notices, std::vector<bool>{false});
  EXPECT_EQ(logs.count_containing(log::Level::Info, "stt_phase first_provider_token"), 1u);
  // The capture began 3 s before t0 and the tokens came 1 s after it, which gives 4,000 ms.
  EXPECT_EQ(logs.field("stt_phase first_provider_token", "since_capture_ms"), "4000");
  // The frame with no tokens emits an event too, so index 1 is the first frame with words.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].second["client_emit_unix_ms"], 42);
}

TEST_F(RelayStreamTest, MalformedAndOffTimelineFramesBreakTheTimeline) {
  auto stream = make();
  // A stream made without the flag starts as not intact, so the cases below need a setup that
  // turns it on.
  ASSERT_FALSE(stream.timeline_frames_intact());
  auto intact = [&](bool start) {
    StreamSetup s;
    s.timeline_frames_intact = start;
    s.connected_at = t0;
    return RelayStream(s, session, StreamDeps{});
  };
  auto a = intact(true);
  a.handle_relay_frame(text(R"({"type":"soniox","timeline":"capture-v2","stream_id":"s","content_cleared_at":null})"), t0);
  EXPECT_TRUE(a.timeline_frames_intact());
  // A frame that cannot be parsed may have held tokens, so the timeline can no longer be taken as
  // complete.
  a.handle_relay_frame(text("]"), t0);
  EXPECT_FALSE(a.timeline_frames_intact());
  auto b = intact(true);
  b.handle_relay_frame(text(R"({"type":"soniox","timeline":"capture-v1","stream_id":"s","content_cleared_at":null})"), t0);
  EXPECT_FALSE(b.timeline_frames_intact());
}

TEST_F(RelayStreamTest, VoicedRuleAndCounters) {
  EXPECT_TRUE(frame_is_voiced(audio::PcmFrame{{}, {}, 0, true}, 600));
  // An explicit flag decides even against a level of 32000; the threshold of 600 applies when
  // there is no flag, and 600 itself counts as voiced.
  EXPECT_FALSE(frame_is_voiced(audio::PcmFrame{{}, {}, 32000, false}, 600));
  EXPECT_TRUE(frame_is_voiced(audio::PcmFrame{{}, {}, 600, std::nullopt}, 600));
  EXPECT_FALSE(frame_is_voiced(audio::PcmFrame{{}, {}, 599, std::nullopt}, 600));

  auto stream = make();
  EXPECT_FALSE(stream.take_frame(frame(0, 0, true), t0, std::nullopt)) << "no PCM, nothing sent";
  send(stream, frame(3'200, 0, false), t0);
  EXPECT_EQ(stream.sent_ms(), 100u);
  EXPECT_EQ(stream.voice_sent_ms(), 0u) << "silence is not voice";
  send(stream, frame(1'600, 3, false), t0);
  // The frame adds 50 ms, yet the value goes from 0 to 150: it takes the whole sent time up to the
  // last frame with sound, including the 100 ms of silence before it.
  EXPECT_EQ(stream.voice_sent_ms(), 150u);
  auto pcm = frame(1'600, 3, false);
  ASSERT_TRUE(stream.take_frame(pcm, t0, std::nullopt));
  EXPECT_EQ(stream.frame_sent(pcm, SendOutcome{err("broken"), std::nullopt}, t0, 0), "send-err");
  // Audio counts as accepted when it is taken and as sent when the send succeeds, so the failed 50
  // ms separate the two.
  EXPECT_EQ(stream.accepted_ms(), 200u);
  EXPECT_EQ(stream.sent_ms(), 150u);
}


TEST_F(RelayStreamTest, InitialTokenStallRecoversOnceAndReportsOnce) {
  auto stream = make();
  send(stream, frame(1'600, 0, false), t0);
  EXPECT_FALSE(session.stall_since) << "silence does not arm the stall timer";
  send(stream, frame(1'600, 1, true), t0 + 1s);
  ASSERT_TRUE(session.stall_since);
  EXPECT_EQ(stream.stall_check(t0 + 5999ms), std::nullopt);
  // The timer runs from the first voiced frame at 1 s, so the 5 s limit is reached at 6 s.
  EXPECT_EQ(stream.stall_check(t0 + 6s), std::string(end_reason::kInitialTokenStall));
  // The silent frame is buffered along with the voiced one, 50 ms each, even though it did not
  // start the timer.
  EXPECT_EQ(logs.field("stt_initial_token_recovery", "buffered_ms"), "100");
  // Kept in the session, not in the stream, so that the stream made next knows the one recovery
  // has been used.
  EXPECT_TRUE(session.stall_recovered);
  EXPECT_TRUE(session.reconnect_notice);
  EXPECT_EQ(notices, std::vector<bool>{true});

  // The next stream stalls too: one ERROR, and it streams on.
  auto next = make();
  EXPECT_EQ(next.stall_check(t0 + 11s), std::nullopt);
  EXPECT_EQ(next.stall_check(t0 + 12s), std::nullopt);
  EXPECT_EQ(logs.messages(log::Level::Error), std::vector<std::string>{"stt_initial_token_stalled"});
}

TEST_F(RelayStreamTest, TheFirstTokensEndTheStartupRecordAndTheStallTimer) {
  auto stream = make();
  send(stream, frame(1'600, 1, true), t0);
  EXPECT_EQ(session.startup_record.frames.size(), 1u);
  EXPECT_EQ(stream.handle_relay_frame(text(R"({"type":"soniox","tokens":[]})"), t0).kind, RelayStep::Kind::Continue);
  EXPECT_TRUE(session.stall_since) << "empty tokens are not the first tokens";
  stream.handle_relay_frame(text(R"({"type":"soniox","tokens":[{"text":"hi"}]})"), t0 + 1s);
  EXPECT_FALSE(session.stall_since);
  // The recorded audio is there for a replay after a stall, and is dropped once tokens show that
  // the relay is working.
  EXPECT_TRUE(session.startup_record.frames.empty());
  EXPECT_EQ(stream.stall_check(t0 + 20s), std::nullopt);
  send(stream, frame(1'600, 1, true), t0 + 2s);
  EXPECT_TRUE(session.startup_record.frames.empty()) << "nothing is recorded once tokens came";
}

TEST_F(RelayStreamTest, ReplayedFramesAreNotRecordedAgain) {
  // Covers the first two frames of 1,600 bytes, which stand for audio replayed from an earlier
  // stream and already recorded there.
  session.replay_skip_bytes = 3'200;
  auto stream = make();
  send(stream, frame(1'600, 1, true), t0);
  send(stream, frame(1'600, 1, true), t0);
  EXPECT_TRUE(session.startup_record.frames.empty());
  // Replayed frames do not start the stall timer either, even though they are voiced.
  EXPECT_FALSE(session.stall_since);
  send(stream, frame(1'600, 1, true), t0);
  EXPECT_EQ(session.startup_record.frames.size(), 1u);
}

TEST_F(RelayStreamTest, BacklogIsPacedAtTwiceRealTime) {
  auto stream = make();
  // 60 s of backlog in 1,600-byte frames, each sent as soon as allowed.
  Instant now = t0;
  for (int i = 0; i < 1'200; ++i) {
    auto deadline = stream.pace(frame(1'600, 1, true), true, now);
    ASSERT_TRUE(deadline);
    // The clock jumps to the deadline, like a sender that waits as long as it is told and no
    // longer.
    now = std::max(now, *deadline);
  }
  // Each frame holds 50 ms and moves the deadline by 25 ms. The first goes out at once, so the
  // last of the 1,200 is due after 1,199 steps, or 29,975 ms.
  EXPECT_GE(now - t0, 29'900ms);
  EXPECT_LE(now - t0, 30'100ms);
  // A live frame clears the deadline; the next backlog frame starts afresh.
  EXPECT_EQ(stream.pace(frame(1'600, 1, true), false, now), std::nullopt);
  // The deadline equals the time of the call, so the first frame of a new backlog does not wait.
  EXPECT_EQ(stream.pace(frame(1'600, 1, true), true, now + 1s), std::optional<Instant>(now + 1s));
}
}  // namespace
}  // namespace briva::transcription
