// One channel's capture pipeline on the bench: framing and timing, mutes,
// the model arriving late, every ending and the outcome, the stats.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/vad.hpp"
#include "meeting/capture_state.hpp"
#include "pipeline_rig.hpp"
#include "speech_scripted_vad.hpp"
#include "support/log_recorder.hpp"

namespace briva::meeting::testing {
namespace {

using namespace std::chrono_literals;
using ::briva::testing::LogRecorder;
using ::briva::testing::wait_until;
using std::chrono::nanoseconds;

// A constant level, not a sine. `samples` counts values over all the channels, so 960 at 48 kHz
// stereo are 480 per channel, or 10 ms.
std::vector<float> tone(std::size_t samples, float level = 0.25f) { return std::vector<float>(samples, level); }

// 16 kHz mono passes the resampler untouched: 1 sample is 2 bytes, 62.5 µs.
constexpr nanoseconds kPartial = 37'500us;  // 600 samples, 1,200 bytes: below a frame

// The log recorder is shared by the whole program, so each test starts by clearing it; a test that
// looks for messages row by row clears it again inside its loop.
class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override { LogRecorder::installed().clear(); }
  bool logged(log::Level level, const std::string& message) { return LogRecorder::installed().has(level, message); }
  std::size_t logged_count(log::Level level, const std::string& text) {
    return LogRecorder::installed().count_containing(level, text);
  }
  bool wait_logged(log::Level level, const std::string& message) {
    return wait_until([&] { return logged(level, message); });
  }
  // Waits for frames whose bytes add up to `bytes`.
  static bool wait_bytes(PipelineRig& rig, std::size_t bytes) {
    return wait_until([&] {
      std::size_t sum = 0;
      for (const auto& frame : rig.frames()) sum += frame.bytes;
      return sum >= bytes;
    });
  }
};

using Frames = std::vector<std::pair<std::size_t, nanoseconds>>;
Frames bytes_and_times(const std::vector<RecordedFrame>& frames) {
  Frames out;
  for (const auto& frame : frames) out.emplace_back(frame.bytes, frame.at);
  return out;
}

// Within 1 ms a packet continues the last one: the capture clock is slewed,
// so the chunk's time follows it by at most 0.2 % of the packet (75 µs of
// 37.5 ms), never by a hole or an overlap.
TEST_F(Pipeline, PacketTimesContinueFollowTheClockOrCloseAGap) {
  struct Row {
    const char* name;
    nanoseconds second_at;
    bool discontinuity;
    Frames frames;
  };
  // Two packets of 1,200 bytes make one chunk of 2,400 unless a gap splits them. 50 µs late is
  // under the 75 µs allowed and is taken whole; 700 µs late and 1 ms early are cut to 75. Beyond 1
  // ms, lateness sends the first chunk by itself and the second keeps its own time, while
  // earliness is ignored and the chunk stays at 0. A packet marked discontinuous gets no 1 ms
  // tolerance: 0.5 ms late already splits.
  const Row rows[] = {
      {"on time", kPartial, false, {{2'400, 0ns}}},
      {"0.05 ms late moves the chunk that much", kPartial + 50us, false, {{2'400, 50us}}},
      {"0.7 ms late moves it by the slew allowed", kPartial + 700us, false, {{2'400, 75us}}},
      {"1 ms early moves it back as far", kPartial - 1ms, false, {{2'400, -75us}}},
      {"2 ms late closes a gap", kPartial + 2ms, false, {{1'200, 0ns}, {1'200, kPartial + 2ms}}},
      {"2 ms early flushes nothing", kPartial - 2ms, false, {{2'400, 0ns}}},
      {"discontinuous 0.5 ms late is not snapped", kPartial + 500us, true, {{1'200, 0ns}, {1'200, kPartial + 500us}}},
      {"discontinuous 0.5 ms early flushes nothing", kPartial - 500us, true, {{2'400, 0ns}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PipelineRig rig;
    rig.start();
    // The first packet opens no gap; its chunk starts at its own time.
    rig.push(0ns, tone(600));
    rig.push(row.second_at, tone(600), row.discontinuity);
    rig.settle();
    // Draining also sends a chunk below frame size, which is how the last 1,200 bytes of a split
    // row get out.
    const auto outcome = rig.stop_and_drain();
    EXPECT_TRUE(outcome.transcript_persisted);
    EXPECT_EQ(bytes_and_times(rig.frames()), row.frames);
  }
}

TEST_F(Pipeline, ResampledFramesAreWholeAndTimedByTheirBytes) {
  PipelineRig rig;
  rig.start(audio::SttChannel::M, 48'000, 2);
  // 100 ms of 48 kHz stereo in 10 ms packets, then one packet 2 ms late.
  for (int i = 0; i < 10; ++i) rig.push(i * 10ms, tone(960, 0.1f * static_cast<float>(i % 3)));
  // The ten packets end at 100 ms, so 102 ms is past the 1 ms tolerance and closes a gap.
  rig.push(102ms, tone(960));
  rig.settle();
  (void)rig.stop_and_drain();

  const auto frames = rig.frames();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames.front().at, 0ns);
  // 100 ms of input must come out as 1,600 samples at 16 kHz, which is 3,200 bytes.
  std::size_t before_gap = 0;
  std::size_t i = 0;
  for (; i < frames.size() && frames[i].at < 102ms; ++i) {
    before_gap += frames[i].bytes;
    if (i > 0) {
      // 16 kHz mono at two bytes a sample is 32,000 bytes a second, so each frame starts where the
      // bytes of the one before it end.
      const auto expected = frames[i - 1].at + audio::seconds_f64(static_cast<double>(frames[i - 1].bytes) / 32'000.0);
      EXPECT_EQ(frames[i].at, expected) << i;
    }
  }
  // Everything before the hole left, the resampler's tail included, and no more.
  EXPECT_EQ(before_gap, 3'200u);
  // The last frame before the gap is left out: it is the flushed rest and may be shorter than the
  // 1,600 bytes of a whole frame.
  for (std::size_t k = 0; k + 1 < i; ++k) EXPECT_GE(frames[k].bytes, 1'600u) << k;
  // After the hole a new resampler starts at the packet's own time.
  ASSERT_LT(i, frames.size());
  EXPECT_EQ(frames[i].at, 102ms);
  std::size_t after_gap = 0;
  for (; i < frames.size(); ++i) after_gap += frames[i].bytes;
  // 10 ms at 16 kHz is 160 samples, or 320 bytes; the final flush sends them though they are below
  // a frame.
  EXPECT_EQ(after_gap, 320u);
}

TEST_F(Pipeline, MuteCutsTheChainDropsPacketsAndUnmuteStartsAfresh) {
  // The microphone's and the system audio's own mute.
  for (auto channel : audio::kSttChannels) {
    SCOPED_TRACE(audio::channel_letter(channel));
    const auto bit = channel == audio::SttChannel::M ? records::kChannelM : records::kChannelK;
    PipelineRig rig;
    rig.start(channel);
    rig.push(0ns, tone(600));
    // The 600 samples have to be in the partial chunk before the mute, or the test wouldn't show
    // that the cut discards them.
    rig.settle();
    rig.mute(true);
    ASSERT_TRUE(wait_until([&] { return rig.finalizes() == 1; }));
    rig.settle();
    // Muted packets still mark the channel active, and nothing of them is sent.
    rig.state->lock()->channel_activity.capture_ready->store(0);
    // The bit was cleared after the mute, so it takes this packet to set it again.
    rig.push(kPartial, tone(1'600));
    rig.settle();
    EXPECT_EQ(rig.state->lock()->channel_activity.capture_ready->load(), bit);
    // From muted, the single step back makes no second cut.
    rig.mute(false);
    rig.settle();
    rig.push(200ms, tone(1'600));
    rig.settle();
    (void)rig.stop_and_drain();
    EXPECT_EQ(rig.finalizes(), 1u);
    // The partial chunk before the mute was discarded, not sent.
    EXPECT_EQ(bytes_and_times(rig.frames()), (Frames{{3'200, 200ms}}));
    const auto items = rig.items();
    // Finalize first, then the frame after the unmute: the session has to see the cut before any
    // newer audio.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].kind, RecordedSttItem::Kind::Finalize);
  }
}

TEST_F(Pipeline, ChannelStartingMutedMakesNoCut) {
  PipelineRig rig;
  // Set before the start, so the pipeline sees no change from open to muted and has nothing to
  // finalize; the packet is dropped but still marks the channel ready.
  rig.mute_switch()->set(true);
  rig.start();
  rig.push(0ns, tone(1'600));
  rig.settle();
  EXPECT_EQ(rig.state->lock()->channel_activity.capture_ready->load(), records::kChannelM);
  EXPECT_TRUE(rig.stop_and_drain().transcript_persisted);
  EXPECT_TRUE(rig.items().empty());
}

TEST_F(Pipeline, MutingTheOtherChannelLeavesThisOneAlone) {
  for (auto channel : audio::kSttChannels) {
    SCOPED_TRACE(audio::channel_letter(channel));
    PipelineRig rig;
    rig.start(channel);
    auto other = channel == audio::SttChannel::M ? rig.state->lock()->loopback_mute : rig.state->lock()->mic_mute;
    rig.push(0ns, tone(600));
    rig.settle();
    other->set(true);
    rig.push(kPartial, tone(600));
    rig.settle();
    (void)rig.stop_and_drain();
    EXPECT_EQ(rig.finalizes(), 0u);
    // Both packets joined in one chunk from 0; a cut would have dropped the first 1,200 bytes.
    EXPECT_EQ(bytes_and_times(rig.frames()), (Frames{{2'400, 0ns}}));
    EXPECT_EQ(rig.state->lock()->channel_activity.capture_ready->load(), channel == audio::SttChannel::M ? records::kChannelM : records::kChannelK);
  }
}

// 1,024 whole frames into a session that reads nothing.
void fill_frame_queue(PipelineRig& rig) {
  // 800 samples are 1,600 bytes, one whole frame, and 50 ms. So the packets follow on without
  // gaps, each fills one slot, and the last ends at 51.2 s.
  for (std::size_t i = 0; i < audio::kSpeechQueueCapacity; ++i) rig.push(i * 50ms, tone(800));
  rig.settle();
}

TEST_F(Pipeline, FullFrameQueueAtAMuteBoundaryStopsWithOverflow) {
  PipelineRig rig;
  rig.session->kind = SessionScript::Kind::HoldThenRecord;
  rig.start();
  fill_frame_queue(rig);
  EXPECT_TRUE(rig.status().running);
  // The mute's finalize goes through the same queue as the frames. With no slot left the cut can't
  // reach the session, so the capture stops instead of carrying on with an unmarked cut.
  rig.mute(true);
  ASSERT_TRUE(wait_until([&] { return !rig.status().running; }));
  EXPECT_EQ(rig.status().issue_code, "audio_overflow");
  EXPECT_EQ(rig.status().error, std::string(issue_text::kAudioOverflow));
  EXPECT_EQ(LogRecorder::installed().field("STT audio queue overflowed", "stage"), "mute");
  EXPECT_EQ(LogRecorder::installed().field("STT audio queue overflowed", "error"),
            "STT mute boundary queue failed: no available capacity");
  EXPECT_TRUE(logged(log::Level::Error, "capture_event audio_overflow"));
  rig.session->release.notify_one();
  const auto outcome = rig.outcome();
  EXPECT_FALSE(outcome.transcript_persisted);
  EXPECT_TRUE(outcome.audio_unconfirmed);
}

TEST_F(Pipeline, FullFrameQueueWhileFramingAPacketStopsWithOverflow) {
  PipelineRig rig;
  rig.session->kind = SessionScript::Kind::HoldThenRecord;
  rig.start();
  fill_frame_queue(rig);
  // 60 s lies past the 51.2 s already queued and no partial chunk is waiting, so the refused frame
  // is this packet's own.
  rig.push(60s, tone(800));
  ASSERT_TRUE(wait_until([&] { return !rig.status().running; }));
  EXPECT_EQ(rig.status().issue_code, "audio_overflow");
  EXPECT_EQ(LogRecorder::installed().field("STT audio queue overflowed", "error"), "no available capacity");
  // No stage here: that field tells a failure at a boundary or a flush from one in ordinary
  // framing.
  EXPECT_EQ(LogRecorder::installed().field("STT audio queue overflowed", "stage"), std::nullopt);
  rig.session->release.notify_one();
  const auto outcome = rig.outcome();
  EXPECT_EQ(outcome.transcript_persisted, false);
  EXPECT_EQ(outcome.service_unavailable, false);
  EXPECT_EQ(outcome.audio_unconfirmed, true);
  // The final flushes send nothing more into a broken feed.
  ASSERT_TRUE(wait_until([&] { return rig.session->log->ended(); }));
  EXPECT_EQ(rig.frames().size(), audio::kSpeechQueueCapacity);
}

TEST_F(Pipeline, ModelArrivingAfterSpeechBeganGatesOnlyLaterFrames) {
  PipelineRig rig;
  auto model = std::make_shared<audio::test::ScriptedVadSession>();
  model->rest = 0.9f;
  // The inner optional is the model and the Result wraps it, so a load can fail, find nothing or
  // succeed. The test keeps a share of the scripted session to count its windows later.
  rig.loader->answer = [model] { return Result<std::optional<audio::Vad>>(std::optional<audio::Vad>(audio::Vad(model))); };
  rig.start(audio::SttChannel::M, 16'000, 1, true);
  EXPECT_EQ(LogRecorder::installed().field("pipeline started", "vad_loading"), "true");
  rig.push(0ns, tone(1'600));
  rig.settle();
  rig.loader->release();
  // Both the log line and settle() come before the second packet, so that packet surely meets the
  // gate.
  ASSERT_TRUE(wait_logged(log::Level::Info, "VAD ready"));
  rig.settle();
  // At 512 samples a window this packet gives three windows with 64 samples over. Had the first
  // packet been kept for the gate, the 3,200 together would give six.
  rig.push(100ms, tone(1'600));
  rig.settle();
  (void)rig.stop_and_drain();
  const auto frames = rig.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].voiced, std::nullopt);
  EXPECT_EQ(frames[1].voiced, true);
  // The gate started empty: it saw only the 1,600 samples after the model came.
  EXPECT_EQ(model->windows.size(), 3u);
}

TEST_F(Pipeline, EveryLoaderFailureLeavesThePassthrough) {
  struct Row {
    const char* warning;
    std::function<Result<std::optional<audio::Vad>>()> answer;
  };
  // An exception, an error Result and an empty optional are three ways to end up without a model.
  // Each has its own warning, and after each the frame still goes out, without a voicing verdict.
  const Row rows[] = {
      {"VAD loader task failed; passthrough",
       []() -> Result<std::optional<audio::Vad>> { throw std::runtime_error("loader thread died"); }},
      {"Vad::try_load failed; passthrough", [] { return Result<std::optional<audio::Vad>>(err("onnx session builder: no runtime")); }},
      {"VAD model unavailable; passthrough", [] { return Result<std::optional<audio::Vad>>(std::optional<audio::Vad>()); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.warning);
    LogRecorder::installed().clear();
    PipelineRig rig;
    rig.loader->answer = row.answer;
    rig.start(audio::SttChannel::M, 16'000, 1, true);
    rig.loader->release();
    ASSERT_TRUE(wait_logged(log::Level::Warn, row.warning));
    rig.settle();
    rig.push(0ns, tone(1'600));
    rig.settle();
    (void)rig.stop_and_drain();
    ASSERT_EQ(rig.frames().size(), 1u);
    EXPECT_EQ(rig.frames()[0].voiced, std::nullopt);
    EXPECT_FALSE(logged(log::Level::Info, "VAD ready"));
  }
}

TEST_F(Pipeline, NoModelPathRunsNoLoaderAndHintsReachTheSession) {
  PipelineRig rig;
  rig.start();
  EXPECT_EQ(LogRecorder::installed().field("pipeline started", "vad_loading"), "false");
  EXPECT_FALSE(rig.loader->asked);
  EXPECT_EQ(rig.session->hints, "ru,en");
}

TEST_F(Pipeline, CaptureThreadEndingsStopTheCapture) {
  struct Row {
    const char* name;
    audio::SttChannel channel;
    std::function<void(PipelineRig&)> act;
    std::string code;
    std::string message;
    const char* error_log;
  };
  // Each row ends the capture from the device side. In the system audio row the end of the thread
  // alone is enough, and it is reported as a lost device.
  const Row rows[] = {
      {"overflow", audio::SttChannel::M, [](PipelineRig& rig) { rig.overflow->notify_one(); }, "audio_overflow",
       std::string(issue_text::kAudioOverflow), "raw audio queue overflowed"},
      {"microphone lost", audio::SttChannel::M, [](PipelineRig& rig) { rig.lost->notify_one(); }, "mic_disconnected",
       std::string(issue_text::kMicLost), "capture_event mic_disconnected"},
      {"system audio thread ended", audio::SttChannel::K, [](PipelineRig& rig) { rig.end_thread(); }, "loopback_disconnected",
       std::string(issue_text::kLoopbackLost), "capture_event loopback_disconnected"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LogRecorder::installed().clear();
    PipelineRig rig;
    rig.start(row.channel);
    rig.push(0ns, tone(600));
    rig.settle();
    row.act(rig);
    const auto outcome = rig.outcome();
    EXPECT_EQ(rig.status(), (records::CaptureStatus{false, false, false, row.message, row.code}));
    // One event per ending: what follows while the pipeline winds down must not announce a second
    // stop.
    EXPECT_EQ(rig.statuses().size(), 1u);
    EXPECT_TRUE(logged(log::Level::Error, row.error_log));
    // The frame queue still works, so the final flush sends the partial chunk.
    ASSERT_TRUE(wait_until([&] { return rig.session->log->ended(); }));
    EXPECT_EQ(bytes_and_times(rig.frames()), (Frames{{1'200, 0ns}}));
    EXPECT_TRUE(outcome.transcript_persisted);
    // Unlike an overflow of the frame queue, these endings leave the path to the session working,
    // so the transcript counts as persisted and no audio as unconfirmed.
    EXPECT_FALSE(outcome.audio_unconfirmed);
    EXPECT_FALSE(logged(log::Level::Info, "pipeline shutdown signal"));
    EXPECT_TRUE(logged(log::Level::Info, "pipeline exited"));
  }
}

TEST_F(Pipeline, StopsWithPacketsQueuedFrameThemAll) {
  for (bool by_shutdown : {true, false}) {
    SCOPED_TRACE(by_shutdown ? "shutdown signal" : "command channel closed");
    LogRecorder::installed().clear();
    PipelineRig rig;
    rig.start();
    // Holding the pipeline puts the ten packets and the stop in front of it together when it
    // resumes. It has to frame the packets before it leaves, or the last half second would be
    // lost.
    rig.hold();
    for (int i = 0; i < 10; ++i) rig.push(i * 50ms, tone(800));
    if (by_shutdown) {
      rig.shut_down();
    } else {
      rig.close_commands();
    }
    rig.resume();
    const auto outcome = rig.outcome();
    EXPECT_TRUE(outcome.transcript_persisted);
    ASSERT_TRUE(wait_until([&] { return rig.session->log->ended(); }));
    EXPECT_EQ(rig.frames().size(), 10u);
    EXPECT_EQ(logged(log::Level::Info, "pipeline shutdown signal"), by_shutdown);
    EXPECT_TRUE(rig.status().running) << "neither is a stop of its own";
  }
}

TEST_F(Pipeline, DrainingRefusesLaterPackets) {
  PipelineRig rig;
  rig.start();
  rig.hold();
  rig.push(0ns, tone(800));
  rig.shut_down();
  rig.resume();
  (void)rig.outcome();
  // Late audio from the thread is refused, not queued for nobody.
  auto late = rig.push_refused(100ms, tone(800));
  // Closed, not full: the receiving end is gone, so the sender learns that nobody will take the
  // packet.
  EXPECT_EQ(late, SendError::Closed);
}

TEST_F(Pipeline, SessionEndingDuringCaptureStopsIt) {
  struct Row {
    const char* name;
    SttSessionResult result;
    std::string throw_text;
    std::string code;
    records::CaptureOutcome outcome;
  };
  // The outcome lists persisted, service unavailable and audio unconfirmed, in that order. Ending
  // before the capture does is a failure even without an error: std::nullopt here gives
  // stt_persistence_failed, while the same result after a shutdown counts as success in
  // FinishOutcomeFollowsTheSessionsEnd. The bool passed to the failure makers comes back as the
  // persisted flag.
  const Row rows[] = {
      {"persisted service failure", stt_service_failure(true), "", "stt_service_unavailable", {true, true, true}},
      {"buffer failure", stt_reconnect_buffer_failure("STT reconnect buffer reached 45 seconds without a persistence ACK", true),
       "", "audio_overflow", {true, false, true}},
      {"returned", std::nullopt, "", "stt_persistence_failed", {false, false, true}},
      {"panicked", std::nullopt, "session task panicked", "stt_persistence_failed", {false, false, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LogRecorder::installed().clear();
    PipelineRig rig;
    rig.session->kind = SessionScript::Kind::EndWhenReleased;
    rig.session->result = row.result;
    rig.session->throw_text = row.throw_text;
    rig.start();
    // Nobody has asked the pipeline to stop; the session's end alone has to bring the outcome.
    rig.session->release.notify_one();
    const auto outcome = rig.outcome();
    EXPECT_EQ(rig.status().issue_code, row.code);
    EXPECT_EQ(outcome.transcript_persisted, row.outcome.transcript_persisted);
    EXPECT_EQ(outcome.service_unavailable, row.outcome.service_unavailable);
    EXPECT_EQ(outcome.audio_unconfirmed, row.outcome.audio_unconfirmed);
    if (!row.throw_text.empty()) {
      EXPECT_EQ(LogRecorder::installed().field("tone-shadow task failed while capture was running", "error"), row.throw_text);
    }
  }
}

TEST_F(Pipeline, FinishOutcomeFollowsTheSessionsEnd) {
  struct Row {
    const char* name;
    SttSessionResult result;
    std::string throw_text;
    const char* warning;  // nullptr: none
    records::CaptureOutcome outcome;
  };
  // The session ends after a shutdown here, so no error means the transcript was kept. The service
  // failure is wrapped in "drain" and still has to be recognised as one, which sets the second
  // flag. An exception carries no such detail, so nothing counts as persisted.
  const Row rows[] = {
      {"ok", std::nullopt, "", nullptr, {true, false, false}},
      {"buffer failure", stt_reconnect_buffer_failure("STT startup buffer reached 45 seconds before meeting bind", true),
       "", "tone-shadow session exited with error", {true, false, true}},
      {"service failure", wrap_stt_error(stt_service_failure(false), "drain"), "", "tone-shadow session exited with error",
       {false, true, true}},
      {"task failed", std::nullopt, "lost its socket", "tone-shadow shutdown task failed", {false, false, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LogRecorder::installed().clear();
    PipelineRig rig;
    rig.session->result = row.result;
    rig.session->throw_text = row.throw_text;
    rig.start();
    rig.push(0ns, tone(600));
    rig.settle();
    rig.shut_down();
    const auto outcome = rig.outcome();
    EXPECT_EQ(outcome.transcript_persisted, row.outcome.transcript_persisted);
    EXPECT_EQ(outcome.service_unavailable, row.outcome.service_unavailable);
    EXPECT_EQ(outcome.audio_unconfirmed, row.outcome.audio_unconfirmed);
    if (row.warning) {
      EXPECT_TRUE(logged(log::Level::Warn, row.warning));
    }
    EXPECT_EQ(LogRecorder::installed().field("pipeline exited", "speaker"), "M");
    EXPECT_TRUE(rig.status().running) << "the end of a stop records nothing";
  }
}

TEST_F(Pipeline, SessionIgnoringItsEndIsCancelledAfter150Seconds) {
  PipelineRig rig;
  rig.session->kind = SessionScript::Kind::IgnoreEnd;
  rig.start();
  rig.shut_down();
  // The clock moves once the pipeline is asleep on its limit, so that the 149 s and the 1 s both
  // count towards it.
  ASSERT_TRUE(wait_until([&] { return rig.session->log->ended() && rig.clock->sleepers() == 1; }));
  rig.clock->advance(149s);
  rig.settle();
  EXPECT_FALSE(rig.ended());
  rig.clock->advance(1s);
  const auto outcome = rig.outcome();
  EXPECT_FALSE(outcome.transcript_persisted);
  EXPECT_FALSE(outcome.service_unavailable);
  // A cancelled session can't say what it kept, so the audio counts as unconfirmed, though the
  // service isn't blamed.
  EXPECT_TRUE(outcome.audio_unconfirmed);
  EXPECT_TRUE(logged(log::Level::Warn, "tone-shadow shutdown timed out"));
}

TEST_F(Pipeline, SpeechToTextSwitchedOffRunsWithoutSession) {
  PipelineRig rig;
  rig.env["BRIVA_ASSISTANT_TONE_SHADOW"] = "Off";
  rig.start();
  rig.push(0ns, tone(1'600));
  rig.settle();
  // With no session there is nobody to take a finalize; the mute must pass without an error or a
  // stop.
  rig.mute(true);
  rig.settle();
  rig.shut_down();
  const auto outcome = rig.outcome();
  // Without a session there is nothing to lose, so the outcome is a success and not a missing
  // transcript.
  EXPECT_TRUE(outcome.transcript_persisted);
  EXPECT_FALSE(outcome.service_unavailable);
  EXPECT_FALSE(outcome.audio_unconfirmed);
  EXPECT_FALSE(rig.session->started);
  EXPECT_TRUE(logged(log::Level::Warn, "BRIVA_ASSISTANT_TONE_SHADOW disabled → Soniox STT OFF for this channel (нет транскрипта)"));
  EXPECT_TRUE(rig.status().running);
}

TEST_F(Pipeline, FinalFlushFailureLogsItsStageAndStopsNothing) {
  PipelineRig rig;
  rig.session->kind = SessionScript::Kind::HoldThenRecord;
  rig.start();
  fill_frame_queue(rig);
  rig.push(60s, tone(600));  // a partial chunk, left for the final flush
  rig.settle();
  // The queue is still full when the last 1,200 bytes are flushed, so the send fails at that
  // stage.
  rig.shut_down();
  ASSERT_TRUE(wait_logged(log::Level::Error, "STT audio queue overflowed"));
  EXPECT_EQ(LogRecorder::installed().field("STT audio queue overflowed", "stage"), "final_chunk_tail");
  EXPECT_EQ(logged_count(log::Level::Error, "capture_event"), 0u);
  rig.session->release.notify_one();
  const auto outcome = rig.outcome();
  EXPECT_FALSE(outcome.transcript_persisted);
  EXPECT_TRUE(outcome.audio_unconfirmed);
  // The stop already under way decides the status; this adds none.
  EXPECT_TRUE(rig.status().running);
  EXPECT_TRUE(rig.statuses().empty());
}

// A help barrier sent the way the watermark command sends it.
struct SentBarrier {
  // Carries the speech verdict, which is answered before the flush and so arrives even when the
  // barrier then fails.
  OneShotReceiver<bool> speech;
  // When the barrier fails or there is no session, its sender is dropped and wait() returns no
  // value.
  OneShotReceiver<std::monostate> ack;
};
SentBarrier send_barrier(PipelineRig& rig) {
  auto [speech_tx, speech_rx] = make_oneshot<bool>();
  auto [ack_tx, ack_rx] = make_oneshot<std::monostate>();
  // The sender is copied out, so the state's lock is released before the send.
  auto sender = *rig.state->lock()->pipeline_commands[0];
  EXPECT_FALSE(sender.try_send(records::HelpBarrier{std::move(speech_tx), std::move(ack_tx)}).has_value());
  return SentBarrier{std::move(speech_rx), std::move(ack_rx)};
}

TEST_F(Pipeline, HelpBarrierFlushesWhatIsHeldThenQueuesTheWatermark) {
  PipelineRig rig;
  rig.start();
  rig.push(0ns, tone(600));  // a partial chunk
  rig.settle();
  auto barrier = send_barrier(rig);
  EXPECT_EQ(barrier.speech.wait(), true) << "without a model the pipeline says speech";
  // The watermark has to stand behind the audio heard before the barrier, so the 1,200 bytes are
  // sent ahead of it although they are below a frame.
  ASSERT_TRUE(wait_until([&] { return rig.items().size() == 2; }));
  const auto items = rig.items();
  EXPECT_EQ(items[0].kind, RecordedSttItem::Kind::Frame);
  EXPECT_EQ(items[0].pcm.size(), 1'200u) << "the partial chunk leaves as one frame";
  EXPECT_EQ(items[1].kind, RecordedSttItem::Kind::Watermark);

  // The next packet starts a chunk of its own, timed by itself.
  rig.push(200ms, tone(1'600));
  // 1,200 bytes from the flush and 3,200 from the new packet. Had the flush left anything in the
  // chunk, the second frame would be larger or start earlier.
  ASSERT_TRUE(wait_bytes(rig, 1'200 + 3'200));
  EXPECT_EQ(bytes_and_times(rig.frames()), (Frames{{1'200, 0ns}, {3'200, 200ms}}));
  EXPECT_TRUE(rig.status().running) << "a barrier changes no life state";
}

TEST_F(Pipeline, HelpBarrierWithSpeechToTextOffAnswersSpeechAndDropsTheAck) {
  PipelineRig rig;
  rig.env["BRIVA_ASSISTANT_TONE_SHADOW"] = "0";
  rig.start();
  rig.push(0ns, tone(600));
  rig.settle();
  auto barrier = send_barrier(rig);
  EXPECT_EQ(barrier.speech.wait(), true);
  // No session will take the watermark, so the ack's sender is dropped and the waiting side gets
  // an empty result instead of hanging.
  EXPECT_FALSE(barrier.ack.wait().has_value());
  EXPECT_TRUE(rig.status().running);
}

TEST_F(Pipeline, HelpBarrierMeetingAFullFrameQueueStopsAtItsStage) {
  struct Row {
    const char* name;
    bool partial_chunk;
    const char* stage;
  };
  // The barrier makes two sends. With 1,200 bytes held, the flush is the first to meet the full
  // queue; with nothing held, the watermark is. The stage tells which.
  for (const Row row : {Row{"chunk left to flush", true, "help_chunk_tail"}, Row{"only the watermark", false, "help_barrier"}}) {
    SCOPED_TRACE(row.name);
    LogRecorder::installed().clear();
    PipelineRig rig;
    rig.session->kind = SessionScript::Kind::HoldThenRecord;
    rig.start();
    fill_frame_queue(rig);
    if (row.partial_chunk) {
      // A partial chunk needs no slot yet, so the full queue goes unnoticed until the barrier.
      rig.push(60s, tone(600));
      rig.settle();
    }
    auto barrier = send_barrier(rig);
    EXPECT_EQ(barrier.speech.wait(), true) << "answered before the flush";
    EXPECT_FALSE(barrier.ack.wait().has_value()) << "the failed barrier's ack is dropped";
    ASSERT_TRUE(wait_until([&] { return !rig.status().running; }));
    EXPECT_EQ(rig.status().issue_code, "audio_overflow");
    EXPECT_EQ(LogRecorder::installed().field("STT audio queue overflowed", "stage"), row.stage);
    EXPECT_EQ(LogRecorder::installed().field("STT audio queue overflowed", "error"), std::nullopt) << "these stages report no error text";
    rig.session->release.notify_one();
    EXPECT_TRUE(rig.outcome().audio_unconfirmed);
  }
}

TEST_F(Pipeline, StatsEveryFiveSecondsWithCountersReset) {
  PipelineRig rig;
  rig.env["BRIVA_ASSISTANT_AGC"] = "1";
  rig.agc_requested = true;
  auto model = std::make_shared<audio::test::ScriptedVadSession>();
  model->rest = 0.6f;
  rig.loader->answer = [model] { return Result<std::optional<audio::Vad>>(std::optional<audio::Vad>(audio::Vad(model))); };
  rig.start(audio::SttChannel::M, 16'000, 1, true);
  EXPECT_EQ(LogRecorder::installed().field("pipeline started", "agc_enabled"), "true");
  rig.loader->release();
  ASSERT_TRUE(wait_logged(log::Level::Info, "VAD ready"));
  rig.settle();
  rig.push(0ns, tone(1'024));  // two windows
  rig.settle();
  // One millisecond short of the period, to show that the line doesn't come early.
  rig.clock->advance(4'999ms);
  rig.settle();
  EXPECT_EQ(logged_count(log::Level::Info, "vad stats"), 0u);
  rig.clock->advance(1ms);
  // The agc line is awaited and the vad line then checked without a wait, so within a tick the vad
  // line must come first.
  ASSERT_TRUE(wait_until([&] { return logged_count(log::Level::Info, "agc stats") == 1; }));
  EXPECT_EQ(logged_count(log::Level::Info, "vad stats"), 1u);
  EXPECT_EQ(LogRecorder::installed().field("vad stats", "frames"), "2");
  EXPECT_EQ(LogRecorder::installed().field("vad stats", "speaker"), "M");
  EXPECT_EQ(LogRecorder::installed().field("agc stats", "vad_active"), "true");

  // One window more; a stall of three periods gives one line, not three.
  rig.settle();
  LogRecorder::installed().clear();
  // 512 samples make one window; a counter that had not been reset would show 3.
  rig.push(100ms, tone(512));
  rig.settle();
  // Going from 5 s to 22 s passes the ticks at 10, 15 and 20 s, which must fold into one line.
  rig.clock->advance(17s);
  ASSERT_TRUE(wait_until([&] { return logged_count(log::Level::Info, "vad stats") == 1; }));
  rig.settle();
  EXPECT_EQ(logged_count(log::Level::Info, "vad stats"), 1u);
  EXPECT_EQ(LogRecorder::installed().field("vad stats", "frames"), "1");
}

}  // namespace
}  // namespace briva::meeting::testing
