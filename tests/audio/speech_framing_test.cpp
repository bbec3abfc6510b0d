/*
 * Checks the way from float samples to queued 16-bit frames: a chunk passes gate and gain, joins
 * the accumulator, and leaves for the queue once 50 ms are gathered, while a flush sends what is
 * left. Cases feed a Channel, drain its receiver, then look at the frames and at what the
 * accumulator keeps. Time and peak carry over between chunks, so the order of feeds matters. The
 * figures assume 16 kHz mono: a full frame is 800 samples or 1,600 bytes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "audio/channel_chunk.hpp"
#include "audio/pcm_frame.hpp"
#include "audio/speech_queue.hpp"
#include "speech_scripted_vad.hpp"

namespace briva::audio {
namespace {

using namespace std::chrono_literals;
using test::ScriptedVadSession;
using test::scripted_gate;

// A fixed start makes the expected capture times exact sums.
const Instant kT = Instant(std::chrono::seconds(5'000));

// The index counts samples, not bytes; the low byte comes first.
std::int16_t sample_at(const std::vector<std::uint8_t>& pcm, std::size_t index) {
  return static_cast<std::int16_t>(pcm[2 * index] | pcm[2 * index + 1] << 8);
}

// The frames queued so far; any other item fails the test.
std::vector<PcmFrame> drain(SttAudioReceiver& receiver) {
  std::vector<PcmFrame> frames;
  // Takes only what is already queued and does not wait, so an empty result means that nothing was
  // sent.
  while (auto item = receiver.try_recv()) {
    if (auto* frame = std::get_if<PcmFrame>(&*item)) {
      frames.push_back(std::move(*frame));
    } else {
      ADD_FAILURE() << "a queue item that is not a frame";
    }
  }
  return frames;
}

// One channel's pipeline state without a model and without gain control.
struct Channel {
  VadGate gate;
  AgcState agc;
  FrameAccumulator frame;
  bool model_ready = false;
  SttAudioSender sender;
  SttAudioReceiver receiver;

  Channel() {
    auto [tx, rx] = make_speech_queue();
    sender = std::move(tx);
    receiver = std::move(rx);
    // The time of the accumulator's first sample; without it a full frame is refused.
    frame.captured_at = kT;
  }
  // Taken by value, so the caller's samples stay as they were whatever the pipeline does to its
  // copy.
  Status feed(std::vector<float> chunk) {
    return process_channel_chunk(chunk, gate, agc, model_ready, frame, sender);
  }
};

TEST(Pcm16, ScalesClampsAndTruncatesTowardZero) {
  struct Row {
    float in;
    std::int16_t out;
  };
  // Scaling is by 32,767, then the fraction is cut: 0.5 gives 16,383.5 and so 16,383. Only input
  // beyond −1 reaches −32,768, and NaN becomes silence.
  const Row rows[] = {
      {0.0f, 0},          {0.5f, 16'383},   {-0.5f, -16'383}, {1.0f, 32'767},   {-1.0f, -32'767},
      {1.5f, 32'767},     {-1.5f, -32'768}, {-0.00002f, 0},   {0.99999f, 32'766}, {std::nanf(""), 0},
      {INFINITY, 32'767}, {-INFINITY, -32'768},
  };
  for (const auto& row : rows) EXPECT_EQ(pcm16_from_sample(row.in), row.out) << row.in;

  std::vector<std::uint8_t> bytes;
  append_pcm16(bytes, std::vector<float>{-2.0f / 32'767.0f, 0.5f});
  // −2 is 0xFFFE and 16,383 is 0x3FFF, each stored low byte first.
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xFE, 0xFF, 0xFF, 0x3F}));  // little-endian
}

TEST(Framing, TenMillisecondChunksMakeFiftyMillisecondFrames) {
  Channel ch;
  for (int i = 1; i <= 10; ++i) {
    ASSERT_TRUE(ch.feed(std::vector<float>(160, 0.1f)).ok());
    // Five chunks of 160 make the 800 samples of a frame, so only the fifth and tenth send one.
    EXPECT_EQ(drain(ch.receiver).size(), i % 5 == 0 ? 1u : 0u) << i;
  }
  EXPECT_TRUE(ch.frame.pcm.empty());
}

TEST(Framing, AFrameTakesTheWholeAccumulator) {
  Channel ch;
  ASSERT_TRUE(ch.feed(std::vector<float>(300, 0.1f)).ok());
  ASSERT_TRUE(ch.feed(std::vector<float>(300, 0.1f)).ok());
  // 600 samples are still short of 800. The third chunk makes 900, and all of them go out together
  // instead of leaving 100 behind.
  EXPECT_TRUE(drain(ch.receiver).empty());
  ASSERT_TRUE(ch.feed(std::vector<float>(300, 0.1f)).ok());
  auto frames = drain(ch.receiver);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].pcm.size(), 1'800u);
  EXPECT_EQ(frames[0].captured_at, kT);
  EXPECT_EQ(*ch.frame.captured_at, kT + 56'250us);  // 1,800 bytes at 32,000 per second
}

TEST(Framing, ConsecutiveFramesCarryContiguousTimes) {
  Channel ch;
  ASSERT_TRUE(ch.feed(std::vector<float>(800, 0.1f)).ok());
  ASSERT_TRUE(ch.feed(std::vector<float>(800, 0.1f)).ok());
  auto frames = drain(ch.receiver);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].captured_at, kT);
  EXPECT_EQ(frames[1].captured_at, kT + 50ms);
}

TEST(Framing, LevelIsThePeakBeforeGainAndRestartsEachFrame) {
  Channel ch;
  ch.agc.enabled = true;
  ch.agc.gain = 1.5f;
  std::vector<float> chunk(800, 0.1f);
  chunk[10] = -0.5f;
  ASSERT_TRUE(ch.feed(chunk).ok());
  ASSERT_TRUE(ch.feed(std::vector<float>(800, 0.25f)).ok());
  auto frames = drain(ch.receiver);
  ASSERT_EQ(frames.size(), 2u);
  // The peak is a magnitude, so −0.5 counts as 0.5 and gives 16,383; taken after the gain it would
  // be 0.75.
  EXPECT_EQ(frames[0].level, 16'383);
  // 0.25 × 32,767 cut to a whole number; a peak carried over from the first frame would show
  // 16,383 again.
  EXPECT_EQ(frames[1].level, 8'191);
  // The samples themselves did pass the gain: 0.1 × 1.5.
  EXPECT_EQ(sample_at(frames[0].pcm, 0), 4'915);
}

TEST(Framing, WithoutAModelFramesHaveNoVoicedFlagAndGainStays) {
  Channel ch;
  ch.agc.enabled = true;
  std::vector<float> chunk(800, 0.05f);
  chunk[0] = 1.0f;
  ASSERT_TRUE(ch.feed(chunk).ok());
  auto frames = drain(ch.receiver);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FALSE(frames[0].voiced.has_value());
  EXPECT_EQ(ch.agc.gain, 1.0f);
  // The limiter still runs: 1.0 leaves as about 0.9568.
  EXPECT_EQ(sample_at(frames[0].pcm, 0), static_cast<std::int16_t>(soft_limit(1.0f, 0.97f) * 32'767.0f));
  // 0.05 × 32,767 = 1,638.35: below the knee and at gain 1, only the scaling acts.
  EXPECT_EQ(sample_at(frames[0].pcm, 1), 1'638);
}

TEST(Framing, VoicedFlagIsTheGateStateAfterTheFramesLastChunk) {
  auto session = std::make_shared<ScriptedVadSession>();
  Channel ch;
  ch.gate = scripted_gate(session);
  ch.model_ready = true;
  ch.agc.enabled = true;

  // One score is enough: 512 samples are one Silero window at 16 kHz, and the 288 that follow
  // complete the frame without filling a second window.
  session->script.push_back(0.9f);
  ASSERT_TRUE(ch.feed(std::vector<float>(512, 0.01f)).ok());
  ASSERT_TRUE(ch.feed(std::vector<float>(288, 0.01f)).ok());
  auto frames = drain(ch.receiver);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].voiced, std::optional<bool>(true));
  EXPECT_GT(ch.agc.gain, 1.0f);  // speaking moved the gain

  // A gate with a model but no ready flag sends no flag.
  ch.model_ready = false;
  ASSERT_TRUE(ch.feed(std::vector<float>(800, 0.01f)).ok());
  frames = drain(ch.receiver);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FALSE(frames[0].voiced.has_value());
}

TEST(Framing, MissingTimestampLosesEachFullFrame) {
  Channel ch;
  ch.frame.captured_at.reset();
  // Passes, because the time is only needed once a frame is full.
  ASSERT_TRUE(ch.feed(std::vector<float>(400, 0.1f)).ok());
  auto failed = ch.feed(std::vector<float>(400, 0.1f));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "missing PCM capture timestamp");
  // The samples are dropped with the error, so a stream without a time cannot pile up data.
  EXPECT_TRUE(ch.frame.pcm.empty());
  EXPECT_TRUE(drain(ch.receiver).empty());
  EXPECT_EQ(ch.feed(std::vector<float>(800, 0.1f)).error(), "missing PCM capture timestamp");
}

TEST(Framing, NoQueueDropsFramesButKeepsTime) {
  Channel ch;
  // A default-made sender stands for "no queue", which counts as success rather than an error.
  ch.sender = SttAudioSender();
  ASSERT_TRUE(ch.feed(std::vector<float>(800, 0.7f)).ok());
  EXPECT_TRUE(ch.frame.pcm.empty());
  EXPECT_EQ(ch.frame.peak, 0.0f);
  // The clock moves on by the dropped 50 ms, so later frames would still carry the right time.
  EXPECT_EQ(*ch.frame.captured_at, kT + 50ms);
}

TEST(Framing, RefusedFramesReportTheQueueErrorAndKeepThePeak) {
  auto [tx, rx] = make_channel<SttAudioItem>(1);
  Channel ch;
  ch.sender = tx;
  // Fills the only slot; nothing is drained, so the next frame finds no room.
  ASSERT_TRUE(ch.feed(std::vector<float>(800, 0.2f)).ok());
  auto full = ch.feed(std::vector<float>(800, 0.3f));
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), "no available capacity");
  // A sent or dropped frame resets the peak; a refused one leaves it.
  EXPECT_EQ(ch.frame.peak, 0.3f);

  rx.close();
  auto closed = ch.feed(std::vector<float>(800, 0.1f));
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), "channel closed");
}

TEST(Framing, EmptyChunkDoesNothing) {
  Channel ch;
  // With no time set, this also shows that an empty chunk does not raise the missing timestamp
  // error.
  ch.frame.captured_at.reset();
  EXPECT_TRUE(ch.feed({}).ok());
  EXPECT_TRUE(ch.frame.pcm.empty());
}

TEST(FlushPcmFrame, SendsThePartialFrameAndClearsTheTime) {
  Channel ch;
  ASSERT_TRUE(ch.feed(std::vector<float>(300, 0.5f)).ok());
  // The voiced flag comes from the caller here, not from the gate.
  ASSERT_TRUE(flush_pcm_frame(ch.frame, ch.sender, true).ok());
  auto frames = drain(ch.receiver);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].pcm.size(), 600u);
  EXPECT_EQ(frames[0].captured_at, kT);
  EXPECT_EQ(frames[0].level, 16'383);
  EXPECT_EQ(frames[0].voiced, std::optional<bool>(true));
  // A full frame moves the time forward, but a flush ends the run: a new start time is needed
  // before more frames can go out.
  EXPECT_FALSE(ch.frame.captured_at.has_value());
  EXPECT_EQ(ch.frame.peak, 0.0f);
}

TEST(FlushPcmFrame, NothingToSendOrNoQueueResets) {
  Channel empty;
  // A peak with no samples behind it; the flush must clear it although it sends nothing.
  empty.frame.peak = 0.4f;
  ASSERT_TRUE(flush_pcm_frame(empty.frame, empty.sender, std::nullopt).ok());
  EXPECT_TRUE(drain(empty.receiver).empty());
  EXPECT_FALSE(empty.frame.captured_at.has_value());
  EXPECT_EQ(empty.frame.peak, 0.0f);

  Channel no_queue;
  ASSERT_TRUE(no_queue.feed(std::vector<float>(100, 0.4f)).ok());
  ASSERT_TRUE(flush_pcm_frame(no_queue.frame, SttAudioSender(), false).ok());
  EXPECT_TRUE(no_queue.frame.pcm.empty());
  EXPECT_FALSE(no_queue.frame.captured_at.has_value());
  EXPECT_EQ(no_queue.frame.peak, 0.0f);
}

TEST(FlushPcmFrame, ErrorsLikeAFullFrame) {
  Channel untimed;
  untimed.frame.captured_at.reset();
  ASSERT_TRUE(untimed.feed(std::vector<float>(100, 0.1f)).ok());
  EXPECT_EQ(flush_pcm_frame(untimed.frame, untimed.sender, false).error(), "missing PCM capture timestamp");
  EXPECT_TRUE(untimed.frame.pcm.empty());

  Channel closed;
  ASSERT_TRUE(closed.feed(std::vector<float>(100, 0.1f)).ok());
  closed.receiver.close();
  EXPECT_EQ(flush_pcm_frame(closed.frame, closed.sender, false).error(), "channel closed");
  // As with a refused full frame, the peak survives the error.
  EXPECT_EQ(closed.frame.peak, 0.1f);
}

TEST(SpeechQueue, HoldsOneThousandTwentyFourItemsOfAnyKind) {
  auto [tx, rx] = make_speech_queue();
  for (std::size_t i = 0; i < kSpeechQueueCapacity; ++i) {
    // Alternating kinds shows that frames and finalize marks share one capacity.
    SttAudioItem item = i % 2 == 0 ? SttAudioItem(PcmFrame{}) : SttAudioItem(SttFinalize{});
    ASSERT_FALSE(tx.try_send(std::move(item)).has_value()) << i;
  }
  // An empty result means sent, so the item past the capacity must return an error. The two reads
  // below then show first in, first out.
  EXPECT_EQ(tx.try_send(SttFinalize{}), SendError::Full);
  EXPECT_TRUE(std::holds_alternative<PcmFrame>(*rx.try_recv()));
  EXPECT_TRUE(std::holds_alternative<SttFinalize>(*rx.try_recv()));
}

}  // namespace
}  // namespace briva::audio
