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

// A packet at the expected position continues the last one: its own
// timestamp moves it by at most 1/1000 of its length (10 µs of 10 ms), so a
// clock that jumps is followed slowly, and no frame is lost or doubled.
TEST_F(TimelineFixture, ContiguousPacketsFollowTheClockByAtMostATenthOfAPercent) {
  struct Case {
    const char* name;
    Duration offset;
    bool discontinuity;
    std::uint64_t position;
    Instant expected_start;
  };
  const Case cases[] = {
      {"on time", 0us, false, 4800, Instant(50s)},
      {"4 µs late follows", 4us, false, 4800, Instant(50s + 4us)},
      {"0.8 ms late moves 10 µs", 800us, false, 4800, Instant(50s + 10us)},
      {"a clock 50 ms ahead moves 10 µs", 50ms, false, 4800, Instant(50s + 10us)},
      {"a clock 50 ms behind moves 10 µs back", -50ms, false, 4800, Instant(50s - 10us)},
      {"discontinuity keeps its time", 800us, true, 4800, Instant(50s + 800us)},
      {"other position keeps its time", 800us, false, 4801, Instant(50s + 800us)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureTimeline t = timeline;
    auto packet = trim_capture_overlap(t, frames(480), c.position, Instant(50s) + c.offset, c.discontinuity, Instant(60s));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->samples.size(), 480U * 2) << "every frame kept";
    EXPECT_EQ(packet->captured_at, c.expected_start);
    EXPECT_EQ(packet->discontinuity, c.discontinuity);
    EXPECT_EQ(t.expected_position, c.position + 480);
    EXPECT_EQ(t.expected_time, c.expected_start + 10ms);
    EXPECT_EQ(t.emitted_until, c.expected_start + 10ms);
  }
  EXPECT_TRUE(log.messages(log::Level::Warn).empty());
}

// The stream's clock jumps 50 ms back (as the sound server's estimate can
// on a busy machine) and stays there: the timeline slews towards it without
// a frame lost, a hole, or an overlap of more than the slew.
TEST_F(TimelineFixture, AClockJumpIsSlewedOverWithoutLosingAFrame) {
  std::uint64_t position = 4800;
  std::uint64_t kept = 0;
  Instant previous_end = Instant(50s);
  for (int i = 0; i < 2000; ++i) {
    const Instant by_count = Instant(50s) + i * 10ms;
    auto packet = trim_capture_overlap(timeline, frames(480), position, by_count - 50ms, false, Instant(60s));
    ASSERT_TRUE(packet);
    kept += packet->samples.size() / 2;
    EXPECT_LE(previous_end - packet->captured_at, 10us) << i;
    EXPECT_LE(packet->captured_at - previous_end, 0us) << i;
    previous_end = packet->captured_at + 10ms;
    position += 480;
  }
  EXPECT_EQ(kept, 2000U * 480);
  // 20 s of audio pulled the timeline 20 ms towards the clock.
  EXPECT_EQ(previous_end, Instant(50s) + 20s - 20ms);
  EXPECT_TRUE(log.messages(log::Level::Warn).empty());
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

// New positions dated over audio already emitted are new audio all the
// same: every frame is kept, dated on from the last one sent.
TEST_F(TimelineFixture, NewAudioDatedOverEmittedAudioKeepsEveryFrame) {
  for (const Duration early : {Duration(15us), Duration(10ms), Duration(20ms)}) {
    SCOPED_TRACE(early.count());
    CaptureTimeline t = timeline;
    auto packet = trim_capture_overlap(t, frames(960), 9000, Instant(50s) - early, true, Instant(60s));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->samples.size(), 960U * 2);
    EXPECT_EQ(packet->captured_at, Instant(50s));
    EXPECT_EQ(t.emitted_until, Instant(50s + 20ms));
  }
  EXPECT_TRUE(log.messages(log::Level::Warn).empty());
}

// The stream's first packet may reach back before the capture began: only
// that part goes, and nothing counts it as a repeat.
TEST_F(TimelineFixture, TheFirstPacketLosesOnlyWhatCameBeforeTheStart) {
  CaptureTimeline fresh{Instant(40s), 0, std::nullopt, 48000, 2, 0, Instant(40s)};
  auto first = trim_capture_overlap(fresh, frames(480), 0, Instant(40s - 5ms), false, Instant(41s));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->samples.size(), 240U * 2);
  EXPECT_EQ(first->captured_at, Instant(40s));
  EXPECT_EQ(log.field("capture audio from before the start left out", "frames"), "240");
  // Later packets are never cut by time.
  auto later = trim_capture_overlap(fresh, frames(480), 480, Instant(40s - 1ms), true, Instant(41s));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->samples.size(), 480U * 2);
  EXPECT_EQ(later->captured_at, Instant(40s + 5ms));
  EXPECT_TRUE(log.messages(log::Level::Warn).empty());
}

// Only frames at positions already emitted repeat audio: those go, and the
// log counts them, per packet and in all.
TEST_F(TimelineFixture, RepeatedPositionsAreDroppedAndCounted) {
  auto packet = trim_capture_overlap(timeline, frames(480), 4560, Instant(50s - 5ms), false, Instant(60s));
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->samples.size(), 240U * 2);
  EXPECT_EQ(packet->captured_at, Instant(50s));
  EXPECT_EQ(timeline.expected_position, 5040U);
  EXPECT_EQ(log.field("discarding capture overlap with emitted PCM", "overlap_frames"), "240");
  EXPECT_EQ(log.field("discarding capture overlap with emitted PCM", "discarded_total"), "240");

  log.clear();
  EXPECT_FALSE(trim_capture_overlap(timeline, frames(240), 4800, Instant(50s), false, Instant(60s)));
  EXPECT_EQ(timeline.expected_position, 5040U);
  EXPECT_EQ(timeline.emitted_until, Instant(50s + 5ms));
  EXPECT_EQ(log.field("discarding capture overlap with emitted PCM", "discarded_total"), "480");
  EXPECT_EQ(timeline.repeated_frames, 480U);
}

TEST_F(TimelineFixture, FewerSamplesThanOneFrameGiveNothing) {
  EXPECT_FALSE(trim_capture_overlap(timeline, {0.5F}, 4800, std::nullopt, false, Instant(60s)));
  EXPECT_EQ(timeline.expected_position, 4800U);
}

}  // namespace
}  // namespace briva::audio
