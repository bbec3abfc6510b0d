// The capture clock and the dating and trimming of packets.
#include <gtest/gtest.h>

#include <limits>

#include "audio/capture_clock.hpp"
#include "audio/capture_timeline.hpp"
#include "fake_audio.hpp"

namespace briva::audio {
namespace {

using namespace std::chrono_literals;

TEST(CaptureClock, AnchorsAtTheMidpointOfTheCounterRead) {
  test::ManualClock clock(Instant(10s));
  test::FakeCounter counter;
  counter.frequency_ = std::uint64_t{3'000'000};
  counter.ticks_ = std::uint64_t{3'000'000'000};  // 1,000 s at 3 MHz
  counter.clock_to_move = &clock;
  counter.move_by = 8ms;  // the read itself takes 8 ms
  auto anchored = CaptureClock::create(counter, clock);
  ASSERT_TRUE(anchored);
  EXPECT_EQ(anchored->instant, Instant(10s + 4ms));
  EXPECT_EQ(anchored->qpc_100ns, 10'000'000'000ULL);
}

TEST(CaptureClock, CounterFailuresAreErrors) {
  test::ManualClock clock;
  test::FakeCounter counter;
  counter.ticks_ = err("counter read failed");
  auto failed = CaptureClock::create(counter, clock);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "counter read failed");
  counter.ticks_ = std::uint64_t{1};
  counter.frequency_ = err("no frequency");
  EXPECT_FALSE(CaptureClock::create(counter, clock));
}

TEST(CaptureClock, MapsPositionsEitherSideAndRefusesOverflow) {
  const CaptureClock anchored{1'000'000, Instant(100s)};
  EXPECT_EQ(anchored.instant_at(1'000'000), Instant(100s));
  EXPECT_EQ(anchored.instant_at(1'000'010), Instant(100s + 1us));
  EXPECT_EQ(anchored.instant_at(999'990), Instant(100s - 1us));
  // |p − anchor| × 100 ns does not fit 64 bits.
  EXPECT_FALSE(anchored.instant_at(std::numeric_limits<std::uint64_t>::max()));
  // Fits 64 bits but not the clock's signed range.
  const CaptureClock late{0, Instant(Duration(std::numeric_limits<Duration::rep>::max() - 50))};
  EXPECT_FALSE(late.instant_at(1));
}

// A timeline at 48 kHz stereo whose last packet ended at t = 50 s.
struct TimelineFixture : ::testing::Test {
  CaptureTimeline timeline{Instant(50s), 4800, Instant(50s), 48000, 2};
  test::LogRecorder& log = test::LogRecorder::installed();
  void SetUp() override { log.clear(); }
  static std::vector<float> frames(std::size_t count) { return std::vector<float>(count * 2, 0.25F); }
};

TEST_F(TimelineFixture, SnapsContiguousPacketsWithinOneMillisecond) {
  struct Case {
    const char* name;
    Duration offset;
    bool discontinuity;
    std::uint64_t position;
    Instant expected_start;
  };
  const Case cases[] = {
      {"0.8 ms late snaps", 800us, false, 4800, Instant(50s)},
      {"exactly 1 ms snaps", 1ms, false, 4800, Instant(50s)},
      {"1.2 ms late keeps its time", 1200us, false, 4800, Instant(50s + 1200us)},
      {"discontinuity keeps its time", 800us, true, 4800, Instant(50s + 800us)},
      {"other position keeps its time", 800us, false, 4801, Instant(50s + 800us)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureTimeline t = timeline;
    auto packet = trim_capture_overlap(t, frames(480), c.position, Instant(50s) + c.offset, c.discontinuity, Instant(60s));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->captured_at, c.expected_start);
    EXPECT_EQ(packet->discontinuity, c.discontinuity);
    EXPECT_EQ(t.expected_position, c.position + 480);
    EXPECT_EQ(t.expected_time, c.expected_start + 10ms);
    EXPECT_EQ(t.emitted_until, c.expected_start + 10ms);
  }
}

TEST_F(TimelineFixture, WithoutTimestampContinuesFromTheExpectedPosition) {
  auto joined = trim_capture_overlap(timeline, frames(480), 4800, std::nullopt, false, Instant(70s));
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->captured_at, Instant(50s));
  // A gap of 240 frames in device position is 5 ms later.
  auto gapped = trim_capture_overlap(timeline, frames(480), 5280 + 240, std::nullopt, false, Instant(70s));
  ASSERT_TRUE(gapped);
  EXPECT_EQ(gapped->captured_at, Instant(50s + 15ms));
  // Without an expected time the packet ends now.
  CaptureTimeline fresh{Instant(40s), 0, std::nullopt, 48000, 2};
  auto dated = trim_capture_overlap(fresh, frames(480), 0, std::nullopt, false, Instant(45s));
  ASSERT_TRUE(dated);
  EXPECT_EQ(dated->captured_at, Instant(45s - 10ms));
}

TEST_F(TimelineFixture, TrimsTheOverlapWithEmittedAudio) {
  // Starts 10 ms before emitted_until: 480 frames go, the rest starts at emitted_until.
  auto packet = trim_capture_overlap(timeline, frames(960), 9000, Instant(50s - 10ms), true, Instant(60s));
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->samples.size(), 480U * 2);
  EXPECT_EQ(packet->captured_at, Instant(50s));
  EXPECT_EQ(timeline.emitted_until, Instant(50s + 10ms));
  EXPECT_EQ(log.field("discarding capture overlap with emitted PCM", "overlap_frames"), "480");
}

TEST_F(TimelineFixture, PacketWhollyInThePastGivesNothing) {
  auto packet = trim_capture_overlap(timeline, frames(480), 9000, Instant(50s - 20ms), true, Instant(60s));
  EXPECT_FALSE(packet);
  EXPECT_EQ(timeline.emitted_until, Instant(50s));
  EXPECT_EQ(log.field("discarding capture overlap with emitted PCM", "overlap_frames"), "480");
}

TEST_F(TimelineFixture, OneFrameOverlapIsTrimmedQuietly) {
  // 15 µs before emitted_until is less than one frame (20.8 µs): ceil gives 1.
  auto packet = trim_capture_overlap(timeline, frames(480), 9000, Instant(50s - 15us), true, Instant(60s));
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->samples.size(), 479U * 2);
  EXPECT_TRUE(log.messages(log::Level::Warn).empty());
}

TEST_F(TimelineFixture, FewerSamplesThanOneFrameGiveNothing) {
  EXPECT_FALSE(trim_capture_overlap(timeline, {0.5F}, 4800, std::nullopt, false, Instant(60s)));
  EXPECT_EQ(timeline.expected_position, 4800U);
}

}  // namespace
}  // namespace briva::audio
