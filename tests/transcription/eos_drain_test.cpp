/*
 * Tests how a relay stream is drained after its end was requested, and what the session does next.
 * The fixture builds a stream whose deltas land in a list, feeds scripted socket messages to the
 * drain until one yields a result, and treats a script that runs out as a timeout. The first tests
 * compare that result and the emitted deltas. The later ones skip the socket and call the decision
 * functions with a drain outcome or failure, to check the chosen next step and the error it
 * carries.
 */
#include "transcription/eos_drain.hpp"

#include <gtest/gtest.h>

#include "support/log_recorder.hpp"
#include "transcription/relay_readiness.hpp"
#include "transcription/stream_end.hpp"

namespace briva::transcription {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kEosDrainAttempt = "1c8f4f8e-2b7a-4d4c-9f00-0123456789ab";
// The attempt id with its hyphens removed. The two must be changed together, or the frames below
// no longer belong to the attempt under test.
constexpr const char* kStream = "1c8f4f8e2b7a4d4c9f000123456789ab";

// A token frame as the relay sends it. `processed` comes back as the delta's
// `total_audio_proc_ms`.
json soniox(json tokens, std::uint64_t processed = 0) {
  return json{{"type", "soniox"}, {"timeline", "capture-v2"}, {"stream_id", kStream}, {"content_cleared_at", nullptr},
              {"tokens", std::move(tokens)}, {"total_audio_proc_ms", processed}, {"message_seq", 3}};
}
// The closing frame. `receipt` holds the state and the saved token count; without it the frame
// carries no `attempt_receipt` at all, as for a stream with receipts off.
json finished(std::optional<std::pair<std::string, std::uint64_t>> receipt) {
  json frame{{"type", "finished"}, {"timeline", "capture-v2"}, {"stream_id", kStream}, {"content_cleared_at", nullptr}, {"message_seq", 4}};
  if (receipt)
    frame["attempt_receipt"] = json{{"protocol", "capture-attempt-v1"}, {"attempt_id", kEosDrainAttempt}, {"state", receipt->first},
                                    {"saved_tokens", receipt->second}, {"received_audio_ms", 1000}};
  return frame;
}
json words() { return json::array({json{{"text", "hello"}, {"is_final", true}}}); }
// Tokens without spoken words: two control markers and a blank. A drain that sees just these must
// still count as empty.
json markers() { return json::array({json{{"text", "<fin>"}}, json{{"text", " "}}, json{{"text", "<end>"}}}); }

net::WsIncoming frame_text(const json& frame) { return {net::WsIncoming::Kind::Text, frame.dump(), 0, {}}; }

class EosDrainTest : public ::testing::Test {
 protected:
  // Builds a stream whose emit callback writes into this fixture, so the stream must not outlive
  // it. `receipts` has to agree with the attempt id that `drain` hands to the drain object.
  RelayStream make(bool receipts) {
    StreamSetup setup;
    setup.channel = SttChannel::K;
    setup.session_seq = 5;
    setup.attempt_id = kEosDrainAttempt;
    setup.receipts_enabled = receipts;
    setup.timeline_frames_intact = true;
    setup.connected_at = Instant{} + 1000s;
    StreamDeps deps;
    deps.emit = [this](std::string_view name, const json& payload) { events.emplace_back(std::string(name), payload); };
    return RelayStream(setup, progress, deps);
  }

  // Feeds the frames to a drain until it ends.
  DrainResult drain(bool receipts, const std::vector<net::WsIncoming>& incoming) {
    auto stream = make(receipts);
    // The drain gets an attempt id only when receipts are on; without one there is no receipt to
    // demand, and the tokens seen decide the outcome.
    EosDrain eos(stream, receipts ? std::optional<std::string>(kEosDrainAttempt) : std::nullopt);
    for (const auto& message : incoming)
      if (auto result = eos.handle(message)) return *result;
    // Reached when no message gave a result. Messages after the deciding one are never fed.
    return eos.timed_out("drain: timeout waiting for finished");
  }

  SessionProgress progress;
  std::vector<std::pair<std::string, json>> events;
  testing::LogRecorder& logs = testing::LogRecorder::installed();
};

// Turns a drain result into one line of text so that a table row can hold its expectation as a
// string.
std::string describe(const DrainResult& result) {
  if (const auto* outcome = std::get_if<EosOutcome>(&result)) return *outcome == EosOutcome::Empty ? "Empty" : "WithResults";
  const auto& failure = std::get<DrainFailure>(result);
  // Indexed by the numeric value of the failure kind, so the order here must follow the enum:
  // transport, service, plain.
  const char* kinds[] = {"transport", "service", "plain"};
  return std::string(kinds[static_cast<int>(failure.kind)]) + ": " + failure.message;
}

TEST_F(EosDrainTest, OutcomeTable) {
  const json error_frame{{"type", "error"}, {"error_code", 503}, {"stream_id", kStream}};
  struct Case {
    const char* name;
    bool receipts;
    std::vector<net::WsIncoming> incoming;
    std::string expected;
  };
  // With receipts on, the receipt must agree with itself and with the tokens seen. Words followed
  // by `complete_empty` contradict each other, while markers followed by the same receipt are
  // fine; `complete_with_results` with 0 saved tokens confirms nothing. With receipts off, words
  // alone make the difference between the two outcomes. The binary message of the last row gives
  // no result, so the script runs out and the timeout answers.
  const Case cases[] = {
      {"words then an empty receipt", true, {frame_text(soniox(words())), frame_text(finished({{"complete_empty", 0}}))},
       "plain: STT empty receipt contradicts observed results"},
      {"markers then an empty receipt", true, {frame_text(soniox(markers())), frame_text(finished({{"complete_empty", 0}}))}, "Empty"},
      {"words then a receipt with results", true, {frame_text(soniox(words())), frame_text(finished({{"complete_with_results", 1}}))}, "WithResults"},
      {"a receipt that does not confirm", true, {frame_text(finished({{"complete_with_results", 0}}))},
       "plain: STT attempt completion is not confirmed"},
      {"no receipts, words", false, {frame_text(soniox(words())), frame_text(finished(std::nullopt))}, "WithResults"},
      {"no receipts, no words", false, {frame_text(soniox(markers())), frame_text(finished(std::nullopt))}, "Empty"},
      {"an error frame", true, {frame_text(error_frame)}, "service: recognition service unavailable"},
      {"persist_error", false, {frame_text(json{{"type", "persist_error"}})}, "plain: transcript persistence failed"},
      {"a close, then the socket's end", false,
       {net::WsIncoming{net::WsIncoming::Kind::Closed, {}, 1000, {}}, net::WsIncoming{net::WsIncoming::Kind::Ended, {}, 0, {}}},
       "transport: Soniox stream ended before finished"},
      {"a read error", false, {net::WsIncoming{net::WsIncoming::Kind::Failed, "reset", 0, {}}}, "transport: Soniox EOS receive failed: reset"},
      {"silence", false, {net::WsIncoming{net::WsIncoming::Kind::Binary, "x", 0, {}}}, "transport: Soniox EOS drain timed out before finished"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(drain(c.receipts, c.incoming)), c.expected) << c.name;
}

TEST_F(EosDrainTest, DeltasOfTheDrain) {
  // The unreadable text in the middle neither ends the drain nor emits a delta: three messages
  // give two events.
  auto result = drain(true, {frame_text(soniox(words(), 900)), frame_text("not json"), frame_text(finished({{"complete_with_results", 1}}))});
  EXPECT_EQ(describe(result), "WithResults");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, kTranscriptDeltaEvent);
  EXPECT_FALSE(events[0].second.contains("client_emit_unix_ms"));
  EXPECT_EQ(events[0].second["tokens"], words());
  EXPECT_EQ(events[0].second["total_audio_proc_ms"], 900);
  // The terminal delta takes its sequence number from the finished frame. That frame has no audio
  // totals, so both are 0: neither the 900 of the earlier token frame nor the 1000 in the receipt
  // is carried over.
  EXPECT_EQ(events[1].second, (json{{"channel", "K"}, {"session_seq", 5}, {"tokens", json::array()}, {"timeline", "capture-v2"},
                                    {"stream_id", kStream}, {"message_seq", 4}, {"final_audio_proc_ms", 0},
                                    {"total_audio_proc_ms", 0}, {"finished", true}, {"error_code", nullptr},
                                    {"error_message", nullptr}, {"error_type", nullptr}, {"request_id", nullptr}}));
  EXPECT_FALSE(progress.tokens_seen) << "the drain leaves the first-token bookkeeping alone";
}

TEST_F(EosDrainTest, AContradictedReceiptEmitsNoTerminalDelta) {
  drain(true, {frame_text(soniox(words())), frame_text(finished({{"complete_empty", 0}}))});
  // The one event is the delta for the words, which went out before the receipt arrived. Nothing
  // marked as finished may follow it, since listeners would take the attempt for complete.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].second.contains("finished"));
}

TEST_F(EosDrainTest, AnErrorFrameGivesATerminalDeltaAndAServiceFailure) {
  // Only this attempt's own receipt says its text was saved: another
  // attempt's, however well formed, says nothing about this stream.
  constexpr const char* kOtherAttempt = "2d9a5a9f-3c8b-4e5d-8a11-123456789abc";
  constexpr const char* kOtherStream = "2d9a5a9f3c8b4e5d8a11123456789abc";
  struct Case {
    const char* name;
    const char* attempt;
    const char* stream;
    bool persisted;
  };
  // The last row keeps the right stream id and changes just the attempt id, which shows that a
  // matching stream is not enough to count the text as saved.
  const Case cases[] = {
      {"this attempt's receipt", kEosDrainAttempt, kStream, true},
      {"another attempt's receipt", kOtherAttempt, kOtherStream, false},
      {"another attempt's receipt on this stream", kOtherAttempt, kStream, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so events of the previous row would spoil the count below.
    events.clear();
    // An aborted attempt can still have saved text: `partial_aborted` with 1 saved token, under
    // this attempt's id, sets `text_persisted` although the drain itself fails.
    json frame{{"type", "error"}, {"error_code", 503}, {"error_type", "internal_error"}, {"stream_id", c.stream},
               {"timeline", "capture-v2"}, {"content_cleared_at", nullptr},
               {"attempt_receipt", {{"protocol", "capture-attempt-v1"}, {"attempt_id", c.attempt}, {"state", "partial_aborted"},
                                    {"saved_tokens", 1}, {"received_audio_ms", 100}, {"content_cleared_at", nullptr}}}};
    auto result = drain(true, {frame_text(frame)});
    const auto& failure = std::get<DrainFailure>(result);
    EXPECT_EQ(failure.kind, DrainFailure::Kind::Service);
    EXPECT_EQ(failure.text_persisted, c.persisted);
    ASSERT_EQ(events.size(), 1u);
    // The delta closes the stream but reports no success. The frame has an error code and type but
    // no message, so the message stays null instead of being made up.
    EXPECT_EQ(events[0].second["finished"], false);
    EXPECT_EQ(events[0].second["error_code"], 503);
    EXPECT_EQ(events[0].second["error_message"], nullptr);
  }
}

TEST(StreamEndDecisionTest, AfterAFailedDrain) {
  const DrainFailure transport{DrainFailure::Kind::Transport, "Soniox stream ended before finished", false};
  const DrainFailure service{DrainFailure::Kind::Service, "recognition service unavailable", true};
  const DrainFailure plain{DrainFailure::Kind::Plain, "transcript persistence failed", false};
  // All three conditions hold here, which is what lets an idle channel go to sleep after a
  // transport failure.
  const IdleFallback durable{true, true, true};
  EXPECT_EQ(decide_after_failed_drain(end_reason::kChannelIdle, transport, durable).step, NextStep::Sleep);
  // Clears one condition at a time; each of them alone must turn the sleep into a failure.
  for (IdleFallback missing : {IdleFallback{false, true, true}, IdleFallback{true, false, true}, IdleFallback{true, true, false}}) {
    auto decision = decide_after_failed_drain(end_reason::kChannelIdle, transport, missing);
    ASSERT_EQ(decision.step, NextStep::Failed);
    EXPECT_EQ(decision.error->message, "Soniox persistence drain failed: Soniox stream ended before finished");
  }
  // Even with all three conditions met, a plain failure is not forgiven: the fallback covers a
  // lost connection, not text that failed to be stored.
  EXPECT_EQ(decide_after_failed_drain(end_reason::kChannelIdle, plain, durable).error->message,
            "Soniox persistence drain failed: transcript persistence failed");
  // For a stalled start the service failure keeps its kind and its saved-text flag on the way into
  // the session error.
  auto failed_stall = decide_after_failed_drain(end_reason::kInitialTokenStall, service, durable);
  EXPECT_EQ(failed_stall.error->kind, SessionError::Kind::ServiceFailure);
  EXPECT_TRUE(failed_stall.error->text_persisted);
}

TEST(StreamEndDecisionTest, ByReason) {
  struct Case {
    std::string_view reason;
    std::optional<EosOutcome> drained;
    ReceiptVerdict verdict;
    bool tokens_seen;
    bool overflowed;
    NextStep step;
    std::string_view error;
    SessionError::Kind kind = SessionError::Kind::Plain;
  };
  // For an initial token stall the drain decides: results mean reconnecting at once, and an empty
  // drain means replaying the startup audio. Replay is refused when the record overflowed or
  // tokens were already seen, so those two rows fail. For a terminal provider error the receipt
  // verdict decides whether the error is a plain one or a service failure.
  const Case cases[] = {
      {end_reason::kChannelIdle, EosOutcome::Empty, ReceiptVerdict::None, false, false, NextStep::Sleep, {}},
      {end_reason::kPersistError, std::nullopt, ReceiptVerdict::None, false, false, NextStep::Failed, kPersistenceFailed},
      {end_reason::kPipelineClosed, EosOutcome::Empty, ReceiptVerdict::None, false, false, NextStep::ConfirmThenFinish, {}},
      {end_reason::kAuthorizationError, std::nullopt, ReceiptVerdict::None, false, false, NextStep::Failed, kTransportRejected},
      {end_reason::kInitialTokenStall, EosOutcome::WithResults, ReceiptVerdict::None, false, false, NextStep::ReconnectAtOnce, {}},
      {end_reason::kInitialTokenStall, EosOutcome::Empty, ReceiptVerdict::None, false, false, NextStep::ReplayStartup, {}},
      {end_reason::kInitialTokenStall, EosOutcome::Empty, ReceiptVerdict::None, false, true, NextStep::Failed, kStartupNotReplayable},
      {end_reason::kInitialTokenStall, EosOutcome::Empty, ReceiptVerdict::None, true, false, NextStep::Failed, kStartupNotReplayable},
      {end_reason::kSendErr, std::nullopt, ReceiptVerdict::None, false, false, NextStep::Reconnect, {}},
      {end_reason::kFinished, std::nullopt, ReceiptVerdict::None, false, false, NextStep::Reconnect, {}},
      {end_reason::kTerminalSonioxError, std::nullopt, ReceiptVerdict::None, false, false, NextStep::Failed, kProviderEndedUnexpectedly},
      {end_reason::kTerminalSonioxError, std::nullopt, ReceiptVerdict::Persisted, false, false, NextStep::Failed, kServiceFailureText,
       SessionError::Kind::ServiceFailure},
  };
  for (const auto& c : cases) {
    auto decision = decide_by_reason(c.reason, c.drained, c.verdict, c.tokens_seen, c.overflowed);
    EXPECT_EQ(decision.step, c.step) << c.reason;
    // The error columns count only for failing rows; the other rows leave them empty and are
    // judged by the step alone.
    if (c.step == NextStep::Failed) {
      ASSERT_TRUE(decision.error) << c.reason;
      EXPECT_EQ(decision.error->message, c.error) << c.reason;
      EXPECT_EQ(decision.error->kind, c.kind) << c.reason;
    }
  }
  // The verdict also sets the saved-text flag of the error: true for `Persisted`, false for
  // `NotPersisted`.
  EXPECT_TRUE(decide_by_reason(end_reason::kTerminalSonioxError, std::nullopt, ReceiptVerdict::Persisted, false, false).error->text_persisted);
  EXPECT_FALSE(decide_by_reason(end_reason::kTerminalSonioxError, std::nullopt, ReceiptVerdict::NotPersisted, false, false).error->text_persisted);
}

}  // namespace
}  // namespace briva::transcription
