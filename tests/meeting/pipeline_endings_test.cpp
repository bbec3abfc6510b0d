// The pure parts of a channel pipeline: the mute boundary table, the kinds
// of session errors and what a session's end stops the capture with.
#include <gtest/gtest.h>

#include "meeting/capture_state.hpp"
#include "meeting/capture_stop.hpp"
#include "meeting/mute_boundary.hpp"
#include "meeting/pipeline_endings.hpp"
#include "support/log_recorder.hpp"
#include "support/test_shell.hpp"

namespace briva::meeting {
namespace {

using ::briva::testing::LogRecorder;

// A switch moved to (generation, muted) by real changes.
void move_to(records::MuteSwitch& mute, std::uint64_t generation) {
  while (read_mute(mute).generation < generation) mute.set(!mute.muted());
}

// Each row lets the pipeline look once, applies a number of real changes, then asks whether a
// boundary was crossed. Seen unmuted, one or more changes count, since a muted stretch lies in
// between: two steps end unmuted again and still cut. Seen muted, a single step is a plain unmute
// and cuts nothing, while two steps passed through an open stretch and do cut.
TEST(MuteBoundary, TableOfLastSeenAndNow) {
  struct Row {
    bool seen_muted;
    std::uint64_t steps;  // real changes since the pipeline looked
    bool boundary;
  };
  const Row rows[] = {
      {false, 0, false}, {false, 1, true}, {false, 2, true},
      {true, 0, false},  {true, 1, false}, {true, 2, true},  {true, 3, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "seen muted " << row.seen_muted << ", steps " << row.steps);
    records::MuteSwitch mute;
    // This is itself a change, so a muted row starts at generation 1, not 0. Row {true, 1}
    // therefore aims at generation 2, where the switch is open again.
    if (row.seen_muted) mute.set(true);
    MuteSeen seen = read_mute(mute);
    move_to(mute, seen.generation + row.steps);

    ChannelAudioChain chain(16'000, 1, audio::AgcState{});
    // A half-filled chunk and a gate in mid-speech, so that a reset and an untouched chain look
    // different in every field checked below.
    chain.chunk.pcm.assign(1'200, 7);
    chain.chunk.peak = 0.5f;
    chain.chunk.captured_at = audio::Instant(std::chrono::seconds(3));
    chain.gate.speaking = true;
    chain.gate.hangover_left = 4;
    chain.gate.input.assign(100, 0.1f);
    auto [sender, receiver] = audio::make_speech_queue();

    auto muted = apply_mute_boundary(mute, seen, chain, sender);
    ASSERT_TRUE(muted.ok());
    // The returned value is the current mute state and the seen generation catches up in every
    // row, also where no cut happens.
    EXPECT_EQ(*muted, mute.muted());
    EXPECT_EQ(seen.generation, read_mute(mute).generation);
    // However many changes were missed, one boundary queues one finalize: row {true, 3} expects 1,
    // not 3.
    std::size_t finalizes = 0;
    while (auto item = receiver.try_recv()) finalizes += std::holds_alternative<audio::SttFinalize>(*item) ? 1 : 0;
    EXPECT_EQ(finalizes, row.boundary ? 1u : 0u);
    // A cut discards the partial chunk and starts the gate over.
    EXPECT_EQ(chain.chunk.pcm.empty(), row.boundary);
    EXPECT_EQ(chain.chunk.captured_at.has_value(), !row.boundary);
    EXPECT_EQ(chain.gate.speaking, !row.boundary);
    EXPECT_EQ(chain.gate.input.empty(), row.boundary);
  }
}

TEST(MuteBoundary, SettingTheSameValueTwiceChangesAndWakesNothing) {
  records::MuteSwitch mute;
  EXPECT_TRUE(mute.set(true));
  // Takes the wake left by the first change. If it stayed pending, the last check would find it
  // and could not tell whether the second set() had woken anyone.
  EXPECT_TRUE(mute.notifier().try_take());
  const auto word = mute.word();
  EXPECT_FALSE(mute.set(true));
  EXPECT_EQ(mute.word(), word);
  EXPECT_FALSE(mute.notifier().try_take());
}

// The same `seen` goes through three calls in turn. The two refused ones must leave it at
// generation 0, so that the third still finds the boundary; had a failure moved it on, the cut
// would be lost.
TEST(MuteBoundary, RefusedFinalizeIsAnErrorAndKeepsWhatWasSeen) {
  records::MuteSwitch mute;
  MuteSeen seen = read_mute(mute);
  mute.set(true);
  ChannelAudioChain chain(16'000, 1, audio::AgcState{});

  auto [full, full_receiver] = audio::make_speech_queue();
  // try_send hands back something only when it refuses the item, so ASSERT_FALSE means it was
  // queued. After this loop the queue has no room, while its receiver is alive and unread, which
  // sets this case apart from the closed one below.
  for (std::size_t i = 0; i < audio::kSpeechQueueCapacity; ++i) ASSERT_FALSE(full.try_send(audio::SttFinalize{}));
  auto refused = apply_mute_boundary(mute, seen, chain, full);
  EXPECT_EQ(refused.error(), "STT mute boundary queue failed: no available capacity");
  EXPECT_EQ(seen.generation, 0u);

  auto [closed, closed_receiver] = audio::make_speech_queue();
  // Nothing was queued here, so the refusal can only come from the closed receiver and not from a
  // lack of room.
  closed_receiver.close();
  EXPECT_EQ(apply_mute_boundary(mute, seen, chain, closed).error(), "STT mute boundary queue failed: channel closed");

  // Without speech-to-text a boundary queues nothing and cannot fail.
  auto cut = apply_mute_boundary(mute, seen, chain, audio::SttAudioSender());
  ASSERT_TRUE(cut.ok());
  EXPECT_TRUE(*cut);
  // Only now does the seen generation move from 0 to 1, because this call succeeded.
  EXPECT_EQ(seen.generation, 1u);
}

// Wrapping adds text but must keep the kind: the service failure wrapped twice yields the same
// flags as the bare one. Kinds that are not service or reconnect buffer failures fall back to
// {false, false, true}; the last flag is true in every row.
TEST(SessionErrors, FlagsComeFromTheKindWhateverWrapsIt) {
  struct Row {
    SttSessionError error;
    records::CaptureOutcome flags;
  };
  const Row rows[] = {
      {stt_service_failure(true), {true, true, true}},
      {stt_service_failure(false), {false, true, true}},
      {wrap_stt_error(wrap_stt_error(stt_service_failure(true), "relay"), "session"), {true, true, true}},
      {stt_reconnect_buffer_failure("STT reconnect buffer reached 45 seconds without a persistence ACK", true),
       {true, false, true}},
      {wrap_stt_error(stt_reconnect_buffer_failure("STT startup buffer full", false), "outer"), {false, false, true}},
      {SttSessionError{"eos", {}, EosTransportFailure{}}, {false, false, true}},
      {plain_stt_error("anything"), {false, false, true}},
  };
  for (const auto& row : rows) {
    // The full text, with all wrapping layers, tells the rows apart when one fails.
    SCOPED_TRACE(row.error.full_text());
    const auto flags = session_failure_flags(row.error);
    EXPECT_EQ(flags.transcript_persisted, row.flags.transcript_persisted);
    EXPECT_EQ(flags.service_unavailable, row.flags.service_unavailable);
    EXPECT_EQ(flags.audio_unconfirmed, row.flags.audio_unconfirmed);
  }
  // `message` holds the outermost layer alone, while full_text() joins the layers from the outside
  // in. The classification test below depends on that difference.
  const auto wrapped = wrap_stt_error(plain_stt_error("inner"), "outer");
  EXPECT_EQ(wrapped.message, "outer");
  EXPECT_EQ(wrapped.full_text(), "outer: inner");
}

// Covers the three ways a session can end while capture runs: with an error, with a plain return,
// and with a task that failed. Each must give an issue code, a user message and one set of log
// events.
TEST(SessionEnd, ClassificationTable) {
  struct Row {
    const char* name;
    SttSessionEnd end;
    std::string code;
    std::string message;
    const char* logged;        // the ERROR event about the end
    // Only the service failure whose transcript was persisted logs no capture_event; the other
    // rows log exactly one, named after their issue code.
    const char* capture_event;  // nullptr: none
    // True for ends that carry a session error. A plain return and a failed task have no error to
    // take flags from.
    bool has_failure_flags;
  };
  // Code stt_persistence_failed comes with two messages. This one is used when the text read does
  // not mention persistence, as with "relay gave up"; texts that do mention it get
  // kPersistenceFailed.
  const std::string restart(issue_text::kTranscriptStopped);
  const Row rows[] = {
      {"persisted service failure", SttSessionResult(stt_service_failure(true)), "stt_service_unavailable",
       std::string(issue_text::kSttServiceUnavailable), "tone-shadow session failed while capture was running", nullptr, true},
      {"unpersisted service failure", SttSessionResult(stt_service_failure(false)), "stt_persistence_failed", restart,
       "tone-shadow session failed while capture was running", "capture_event stt_persistence_failed", true},
      {"reconnect buffer", SttSessionResult(stt_reconnect_buffer_failure("STT reconnect buffer reached 45 seconds without a persistence ACK", false)),
       "audio_overflow", std::string(issue_text::kAudioOverflow), "tone-shadow session failed while capture was running",
       "capture_event audio_overflow", true},
      // A 45 s bind timeout while capturing reads as "buffer": kept on purpose.
      {"transport ended before the bind", SttSessionResult(plain_stt_error("STT transport ended before buffered startup audio was acknowledged")),
       "audio_overflow", std::string(issue_text::kAudioOverflow), "tone-shadow session failed while capture was running",
       "capture_event audio_overflow", true},
      {"persistence in the text", SttSessionResult(plain_stt_error("previous STT stream closed without a persistence ACK")),
       "stt_persistence_failed", std::string(issue_text::kPersistenceFailed),
       "tone-shadow session failed while capture was running", "capture_event stt_persistence_failed", true},
      // Only the outermost message is read.
      {"wrapped words are not read", SttSessionResult(wrap_stt_error(plain_stt_error("buffer full"), "relay gave up")),
       "stt_persistence_failed", restart, "tone-shadow session failed while capture was running",
       "capture_event stt_persistence_failed", true},
      {"returned while capturing", SttSessionResult(), "stt_persistence_failed", restart,
       "tone-shadow session stopped while capture was running", "capture_event stt_persistence_failed", false},
      {"task panic", SttSessionTaskFailed{"panicked at persistence journal"}, "stt_persistence_failed",
       std::string(issue_text::kPersistenceFailed), "tone-shadow task failed while capture was running",
       "capture_event stt_persistence_failed", false},
  };
  auto& recorder = LogRecorder::installed();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The recorder is shared by all rows, so without clearing it the events of earlier rows would
    // add to the counts below.
    recorder.clear();
    const auto stop = classify_session_end(row.end, "K");
    EXPECT_EQ(stop.issue_code, row.code);
    EXPECT_EQ(stop.message, row.message);
    EXPECT_EQ(stop.session_failure.has_value(), row.has_failure_flags);
    EXPECT_TRUE(recorder.has(log::Level::Error, row.logged));
    EXPECT_EQ(recorder.field(row.logged, "speaker"), "K");
    // The count matches any capture_event and the check below matches the exact name, so a second
    // event with another name would fail the row too.
    const auto capture_events = recorder.count_containing(log::Level::Error, "capture_event");
    EXPECT_EQ(capture_events, row.capture_event ? 1u : 0u);
    if (row.capture_event) {
      EXPECT_TRUE(recorder.has(log::Level::Error, row.capture_event));
    }
  }
}

// The first stop wins: a later device loss must not replace the issue already shown, emit another
// status or log again.
TEST(DeviceLoss, AfterAnotherStopChangesNothing) {
  ::briva::testing::TempDir dir;
  auto test = ::briva::testing::make_test_app(dir.path(), {});
  std::atomic<int> events{0};
  test.app->observe_emits([&](const std::string&, const std::string& event, const shell::Json&) {
    if (event == "capture-status") ++events;
  });
  records::AppState state;
  // Capture starts out as running with no issue, which gives the first loss something to stop.
  state.lock()->capture_status = records::CaptureStatus{true, true, true, std::nullopt, std::nullopt};
  auto& recorder = LogRecorder::installed();
  recorder.clear();

  stop_for_device_loss(state, *test.app, 1);
  EXPECT_EQ(state.lock()->capture_status,
            (records::CaptureStatus{false, false, false, std::string(issue_text::kLoopbackLost), std::string("loopback_disconnected")}));
  EXPECT_EQ(events.load(), 1);
  EXPECT_TRUE(recorder.has(log::Level::Error, "capture_event loopback_disconnected"));

  // Cleared so that the final count of 0 covers the second call alone.
  recorder.clear();
  stop_for_device_loss(state, *test.app, 0);
  // The second call names the other channel, yet the issue code of the first one must survive.
  EXPECT_EQ(state.lock()->capture_status.issue_code, "loopback_disconnected");
  EXPECT_EQ(events.load(), 1);
  EXPECT_EQ(recorder.count_containing(log::Level::Error, "capture_event"), 0u);
}

}  // namespace
}  // namespace briva::meeting
