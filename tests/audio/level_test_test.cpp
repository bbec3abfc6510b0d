// The level test: the meter formula, and the test's life over fake
// captures on a stepped clock, driven through its command bodies.
#include <gtest/gtest.h>

#include "audio/audio_test_slots.hpp"
#include "audio/commands.hpp"
#include "audio/level_test.hpp"
#include "audio_test_world.hpp"
#include "support/test_shell.hpp"

namespace briva::audio {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

TEST(LevelMeter, MapsRmsFromMinusSixtyToMinusSixDecibels) {
  // The level is the decibel value plus 60, divided by 54 and held within 0 to 1. An RMS of 0.5 is
  // -6.02 dB, so 53.98 / 54 = 0.99962; 0.01 is -40 dB, so 20 / 54.
  const std::vector<std::pair<float, float>> cases = {
      {0.5F, 0.99962F}, {0.001F, 0.0F}, {0.0005F, 0.0F}, {1e-6F, 0.0F}, {0.0F, 0.0F},
      {1.0F, 1.0F},     {0.01F, 20.0F / 54.0F}, {0.1F, 40.0F / 54.0F},
  };
  for (const auto& [rms, level] : cases) EXPECT_NEAR(meter_level(rms), level, 1e-4F) << "rms " << rms;
  // NaN compares false with every number, so it needs its own check to come out as silence.
  EXPECT_EQ(meter_level(std::nanf("")), 0.0F);
}

// The squares are averaged over both channels together. Mixing the stereo case down to mono first
// would cancel 0.5 against -0.5 and give 0. The second case is sqrt((0.09 + 0.16) / 2) =
// sqrt(0.125).
TEST(LevelMeter, RmsIsTakenOverTheInterleavedSamplesAsCaptured) {
  const std::vector<float> stereo = {0.5F, -0.5F, 0.5F, -0.5F};
  EXPECT_FLOAT_EQ(packet_rms(stereo), 0.5F);
  const std::vector<float> mixed = {0.3F, 0.4F};
  EXPECT_NEAR(packet_rms(mixed), std::sqrt(0.125F), 1e-6F);
  // An empty packet has no mean to divide for and counts as silence.
  EXPECT_EQ(packet_rms({}), 0.0F);
}

struct LevelTest : ::testing::Test {
  test::AudioTestWorld world;

  records::JsonResult start(const std::string& kind, std::optional<std::string> device = std::nullopt) {
    return world.run(start_audio_level_test(world.context("start_audio_level_test", "home"), kind, std::move(device)));
  }
  // The stop is sent from the "main" window although the test was started from "home": stopping is
  // not tied to the window that started it.
  void stop() { ASSERT_TRUE(world.run(stop_audio_level_test(world.context("stop_audio_level_test", "main")))); }
  std::vector<ordered_json> levels() { return world.events->of("audio-test-level"); }
  bool await_levels(std::size_t count) { return world.events->wait_for("audio-test-level", count); }
  // With every sample equal, the packet's RMS is the size of that value, so the expected level
  // follows directly from the argument.
  static CapturedPacket packet(float value, std::size_t samples = 480) {
    CapturedPacket p;
    p.samples.assign(samples, value);
    return p;
  }
};

TEST_F(LevelTest, TicksEveryHundredTwentyMillisecondsWithThePeakOfThePacketsBetween) {
  auto reply = start("mic", "USB Mic");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->is_null());
  auto capture = world.mic.last();
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(capture->requested, "USB Mic");

  ASSERT_TRUE(await_levels(1)) << "the first tick comes at once";
  EXPECT_EQ(levels()[0].dump(), R"({"kind":"mic","level":0.0,"frames_seen":false,"done":false})");

  // try_send gives back something true on failure, hence ASSERT_FALSE. The loudest packet is put
  // in the middle so that neither the first nor the last one can pass for the peak.
  ASSERT_FALSE(capture->packets.try_send(packet(0.001F)));
  ASSERT_FALSE(capture->packets.try_send(packet(0.5F)));
  ASSERT_FALSE(capture->packets.try_send(packet(0.01F)));
  // The tick reports the loudest packet since the last one.
  world.clock->advance(120ms);
  ASSERT_TRUE(await_levels(2));
  EXPECT_NEAR(levels()[1]["level"].get<double>(), 0.9996, 1e-3);
  EXPECT_EQ(levels()[1]["frames_seen"], true);

  // The clock moves only by hand. The real sleep gives the meter task time to send a tick too
  // early, which the count would then show.
  world.clock->advance(119ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(levels().size(), 2U) << "no tick before 120 ms";
  world.clock->advance(1ms);
  ASSERT_TRUE(await_levels(3));
  // No packet came in this period, so the level falls to 0, while frames_seen keeps its value for
  // the rest of the test.
  EXPECT_EQ(levels()[2]["level"], 0.0) << "the peak restarts at every tick";
  EXPECT_EQ(levels()[2]["frames_seen"], true);

  stop();
  ASSERT_TRUE(await_levels(4));
  EXPECT_EQ(levels()[3].dump(), R"({"kind":"mic","level":0.0,"frames_seen":true,"done":true})");
  EXPECT_TRUE(capture->stop_requested());
  auto inner = world.state->lock();
  EXPECT_EQ(inner->level_test_stop, nullptr);
  EXPECT_EQ(inner->test_capture, nullptr);
}

// The clock jumps over 250 tick periods at once and one event comes out: missed ticks are not made
// up. That is why the closing event can be expected at index 2.
TEST_F(LevelTest, SystemAudioUsesTheLoopbackAndEndsAfterThirtySeconds) {
  ASSERT_TRUE(start("system", "Headset"));
  auto capture = world.loopback.last();
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(capture->requested, "Headset");
  EXPECT_EQ(world.mic.started(), 0U);
  ASSERT_TRUE(await_levels(1));
  EXPECT_EQ(levels()[0]["kind"], "system");

  world.clock->advance(30s);
  ASSERT_TRUE(await_levels(2));
  EXPECT_EQ(levels()[1]["done"], false) << "30 s exactly is still inside the limit";
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(capture->stop_requested());
  // One millisecond is far less than a tick period, so the end at the limit does not wait for the
  // next tick.
  world.clock->advance(1ms);
  ASSERT_TRUE(await_levels(3));
  EXPECT_EQ(levels()[2]["done"], true);
  EXPECT_EQ(levels()[2]["frames_seen"], false) << "a device that never delivered";
  EXPECT_TRUE(testing::wait_until([&] { return capture->stop_requested(); }));
  // The slot is emptied after the last event goes out.
  EXPECT_TRUE(testing::wait_until([&] { return world.state->lock()->level_test_stop == nullptr; }));
}

TEST_F(LevelTest, TheEndOfTheCapturesChannelEndsTheTest) {
  ASSERT_TRUE(start("mic"));
  auto capture = world.mic.last();
  EXPECT_EQ(capture->requested, std::nullopt);
  ASSERT_TRUE(await_levels(1));
  // Dropping the channel stands for a device that goes away. The test ends without a stop command
  // and without any step of the clock.
  capture->packets.reset();
  ASSERT_TRUE(await_levels(2));
  EXPECT_EQ(levels()[1]["done"], true);
  // The slot is emptied after the last event goes out.
  EXPECT_TRUE(testing::wait_until([&] { return world.state->lock()->level_test_stop == nullptr; }));
}

TEST_F(LevelTest, ANewLevelTestEndsTheRunningOneAndAChime) {
  ASSERT_TRUE(start("mic"));
  auto first = world.mic.last();
  const StopFlag chime = make_stop_flag();
  world.state->lock()->signal_stop = chime;
  ASSERT_TRUE(start("system"));
  // Both older flags are already set when the reply arrives, so these checks need no waiting; the
  // closing event of the first test comes from its own task and may be later.
  EXPECT_TRUE(first->stop_requested());
  EXPECT_TRUE(chime->load());
  ASSERT_TRUE(testing::wait_until([&] {
    // Events of both tests share one list and may interleave, so the search goes by kind and not
    // by position.
    for (const auto& e : levels())
      if (e["kind"] == "mic" && e["done"] == true) return true;
    return false;
  }));
  // The first test clears up after itself while the second one is running. It must not empty a
  // slot that by now belongs to its successor.
  auto inner = world.state->lock();
  EXPECT_NE(inner->level_test_stop, nullptr) << "the new test keeps its slot";
  EXPECT_NE(inner->test_capture, nullptr);
}

TEST_F(LevelTest, RefusalsAndFailedStartsLeaveNoTestBehind) {
  const std::vector<std::tuple<std::string, std::function<void(test::AudioTestWorld&)>, std::string>> cases = {
      {"speaker", [](auto&) {}, "неизвестный вид проверки: speaker"},
      {"mic", [](auto& w) { w.mic.failure = "device busy"; }, "микрофон не запустился: device busy"},
      {"system", [](auto& w) { w.loopback.failure = "no monitor"; }, "захват системного звука не запустился: no monitor"},
      {"mic", [](auto& w) { w.state->lock()->capture_status.running = true; },
       "Идёт встреча. Остановите её, чтобы проверить звук."},
  };
  // Each case gets its own world, because a set failure or a running meeting would carry over into
  // the next one.
  for (const auto& [kind, setup, text] : cases) {
    SCOPED_TRACE(text);
    test::AudioTestWorld fresh;
    setup(fresh);
    auto reply = fresh.run(start_audio_level_test(fresh.context("start_audio_level_test"), kind, std::nullopt));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), text);
    auto inner = fresh.state->lock();
    EXPECT_EQ(inner->level_test_stop, nullptr);
    EXPECT_EQ(inner->test_capture, nullptr);
    EXPECT_TRUE(fresh.events->of("audio-test-level").empty());
  }
}

TEST_F(LevelTest, AMeetingLeavesTheRunningTestsAlone) {
  const StopFlag chime = make_stop_flag();
  {
    // The inner scope gives the state lock back before the command runs, since the command needs
    // the state as well.
    auto inner = world.state->lock();
    inner->capture_status.running = true;
    inner->signal_stop = chime;
  }
  // The meeting is checked before older tests are stopped. In the other order a refused start
  // would still have silenced the chime.
  ASSERT_FALSE(start("mic"));
  EXPECT_FALSE(chime->load());
  EXPECT_EQ(world.state->lock()->signal_stop, chime);
  EXPECT_EQ(world.mic.started(), 0U);
}

TEST_F(LevelTest, AStopWhileTheCaptureStartsStopsTheNewCaptureAndRepliesNull) {
  // The hook runs in the middle of the microphone's start and takes the state lock, so the command
  // must not hold that lock while a device opens. Afterwards it has to notice that it was stopped
  // in the meantime.
  world.mic.during_start = [&] {
    auto inner = world.state->lock();
    stop_audio_tests(*inner);
  };
  auto reply = start("mic");
  // Being stopped while starting is no error: the caller gets the same null as for a normal start.
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->is_null());
  auto capture = world.mic.last();
  EXPECT_TRUE(capture->stop_requested());
  EXPECT_TRUE(capture->packets.is_closed()) << "its packet channel is dropped";
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(levels().empty()) << "no meter task";
  auto inner = world.state->lock();
  EXPECT_EQ(inner->level_test_stop, nullptr);
  EXPECT_EQ(inner->test_capture, nullptr);
}

// A stop is harmless to repeat, so a page may send it without knowing whether a test still runs.
TEST_F(LevelTest, StopWithNothingRunningRepliesNull) {
  auto reply = world.run(stop_audio_level_test(world.context("stop_audio_level_test", "main")));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->is_null());
}

}  // namespace
}  // namespace briva::audio
