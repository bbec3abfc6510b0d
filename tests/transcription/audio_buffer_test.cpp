/*
 * Tests the byte and item caps on audio held back for a relay stream, and the order in which held
 * and replayed audio come together. Frames are filled with one repeated byte, which serves as a
 * tag to follow them through pushes, takes, appends and replays. The startup record and the
 * pre-stream trimming are checked for which frames they drop at their limits.
 */
#include "transcription/audio_buffer.hpp"

#include <gtest/gtest.h>

#include "transcription/prestream.hpp"

namespace briva::transcription {
namespace {

audio::PcmFrame frame(std::size_t bytes, std::uint8_t fill = 1) {
  audio::PcmFrame pcm;
  pcm.pcm.assign(bytes, fill);
  return pcm;
}

// Lists the first byte of the audio frames in buffer order and skips control items, so sizes must
// be checked apart from it.
std::vector<std::uint8_t> fills(const AudioBuffer& buffer) {
  std::vector<std::uint8_t> out;
  for (const auto& item : buffer.items)
    if (const auto* pcm = std::get_if<audio::PcmFrame>(&item)) out.push_back(pcm->pcm.empty() ? 0 : pcm->pcm[0]);
  return out;
}

TEST(AudioBufferTest, ItemAndByteLimitsAreCheckedBeforeStoring) {
  AudioBuffer items;
  for (std::size_t i = 0; i < kAudioBufferItems; ++i) ASSERT_TRUE(push_pending(items, audio::SttFinalize{})) << i;
  EXPECT_FALSE(push_pending(items, audio::SttFinalize{})) << "the 1,025th item, though no audio is held";
  EXPECT_EQ(items.size(), kAudioBufferItems);

  AudioBuffer bytes;
  EXPECT_TRUE(push_pending(bytes, frame(1'440'000)));
  // The cap is inclusive: 1,440,000 bytes fit, one more is refused and the count stays unchanged.
  EXPECT_FALSE(push_pending(bytes, frame(1)));
  EXPECT_EQ(bytes.bytes, 1'440'000u);

  AudioBuffer fresh;
  EXPECT_FALSE(push_pending(fresh, frame(1'440'001))) << "a frame above the limit alone";
  EXPECT_TRUE(fresh.empty());
}

TEST(AudioBufferTest, TakePendingCountsTheReplayAgainstTheCap) {
  AudioBuffer pending;
  ASSERT_TRUE(push_pending(pending, frame(1'000'000, 7)));
  auto refused = take_pending(pending, 440'001);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kReconnectBufferFull);

  // Fits because the refused take emptied `pending` too; with the first 1,000,000 bytes still
  // there, this push would reach 2,000,000.
  ASSERT_TRUE(push_pending(pending, frame(1'000'000, 7)));
  auto side = take_pending(pending, 440'000);
  ASSERT_TRUE(side);
  EXPECT_TRUE(pending.empty());
  // The side buffer already counts 1,000,000 + 440,000 bytes, so it is full for audio, while a
  // finalize item adds no bytes.
  EXPECT_FALSE(push_pending(*side, frame(2))) << "replay + pending + new audio stay within the cap";
  EXPECT_TRUE(push_pending(*side, audio::SttFinalize{}));

  ASSERT_TRUE(push_pending(pending, frame(10, 9)));
  append_pending(pending, std::move(*side));
  EXPECT_EQ(fills(pending), (std::vector<std::uint8_t>{9, 7}));
  EXPECT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending.bytes, 1'000'010u) << "the pre-charge is not carried back";
}

TEST(AudioBufferTest, ReplaysKeepTheirOrderAheadOfThePendingAudio) {
  AudioBuffer pending;
  ASSERT_TRUE(push_pending(pending, frame(100, 9)));
  StartupRecord record;
  for (std::uint8_t i = 1; i <= 3; ++i) record.record(frame(100, i));
  EXPECT_EQ(replay_to_front(pending, copy_startup_record(record)), 300u);
  EXPECT_EQ(fills(pending), (std::vector<std::uint8_t>{1, 2, 3, 9}));
  EXPECT_EQ(record.frames.size(), 3u) << "the record itself is kept";
}

TEST(AudioBufferTest, StartupRecordReleasesTheOldestAndMarksTheOverflow) {
  StartupRecord record;
  record.record(frame(1'000'000, 1));
  record.record(frame(440'000, 2));
  EXPECT_FALSE(record.overflowed);
  // One byte over the cap drops the whole oldest frame: 1,440,001 - 1,000,000 leaves 440,001.
  record.record(frame(1, 3));
  EXPECT_TRUE(record.overflowed);
  ASSERT_EQ(record.frames.size(), 2u);
  EXPECT_EQ(record.frames.front().pcm[0], 2);
  EXPECT_EQ(record.bytes, 440'001u);

  StartupRecord huge;
  huge.record(frame(1'440'001));
  EXPECT_TRUE(huge.overflowed);
  EXPECT_TRUE(huge.frames.empty());
}

TEST(AudioBufferTest, TrimPrestreamKeepsHalfASecondButNeverTheLastFrame) {
  std::vector<audio::PcmFrame> lone{frame(20'000)};
  trim_prestream(lone);
  EXPECT_EQ(lone.size(), 1u);

  std::vector<audio::PcmFrame> many{frame(8'000, 1), frame(8'000, 2), frame(1'600, 3)};
  trim_prestream(many);
  // 17,600 bytes exceed half a second (16,000); dropping the first frame leaves 9,600.
  ASSERT_EQ(many.size(), 2u);
  EXPECT_EQ(many.front().pcm[0], 2);
}

}  // namespace
}  // namespace briva::transcription
