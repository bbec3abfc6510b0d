// The test chime: its samples, and the signal job that plays it on the
// thread "test-chime" over a fake output layer and a stepped clock.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/audio_test_job.hpp"
#include "audio/chime.hpp"
#include "audio/commands.hpp"
#include "audio_test_world.hpp"
#include "fake_audio.hpp"
#include "support/test_shell.hpp"

namespace briva::audio {
namespace {

using namespace std::chrono_literals;

constexpr float kRate = 48000.0F;

// Rounds to the nearest frame, because a product such as 0.22 · 48000 may land a hair under 10560
// in floating point and truncation would then pick the frame before.
std::uint64_t frame_at(double seconds) { return static_cast<std::uint64_t>(std::llround(seconds * kRate)); }

// Scans the half-open range [from, to), so neighbouring stretches share no frame. Taking the
// absolute value lets negative half-waves count too; an empty range gives 0.
float peak_between(const ChimeGenerator& chime, double from, double to) {
  float peak = 0.0F;
  for (auto f = frame_at(from); f < frame_at(to); ++f) peak = std::max(peak, std::fabs(chime.sample_at(f)));
  return peak;
}

// Frequency from the zero crossings of a stretch well inside one note.
double frequency_between(const ChimeGenerator& chime, double from, double to) {
  // A tone changes sign twice per cycle, so crossings are halved before dividing by the length.
  // Over 0.1 s one crossing is worth 5 Hz, which sets how fine the result can be.
  int crossings = 0;
  for (auto f = frame_at(from) + 1; f < frame_at(to); ++f) {
    if ((chime.sample_at(f - 1) < 0.0F) != (chime.sample_at(f) < 0.0F)) ++crossings;
  }
  return crossings / 2.0 / (to - from);
}

TEST(ChimeSamples, EachNoteRisesFromSilencePeaksHalfwayAndRepeatsEveryPeriod) {
  ChimeGenerator chime;
  chime.sample_rate = kRate;
  // The starts are periods 0, 1 and 10 of a 1.32 s cycle; the late one would show drift that adds
  // up from one repeat to the next.
  for (double period_start : {0.0, 1.32, 13.2}) {
    for (std::size_t note = 0; note < kChimeNotes.size(); ++note) {
      SCOPED_TRACE(::testing::Message() << "period at " << period_start << " s, note " << note);
      const double begin = period_start + static_cast<double>(note) * 0.22;
      EXPECT_NEAR(chime.sample_at(frame_at(begin)), 0.0F, 1e-6F) << "silence at the note's start";
      // The rise is smooth, so the first 5 ms are nearly silent: the envelope there reaches about
      // 0.005, which times 0.12 is about 0.0006.
      EXPECT_LT(peak_between(chime, begin, begin + 0.005), 0.001F);
      EXPECT_LT(peak_between(chime, begin + 0.215, begin + 0.22), 0.001F) << "silence at the note's end";
      EXPECT_NEAR(peak_between(chime, begin + 0.105, begin + 0.115), 0.12F, 0.001F) << "peak at 0.11 s";
      // The raised cosine: at 0.06 s into the note 0.5 − 0.5 cos(2π · 0.06 / 0.22) of the peak.
      EXPECT_NEAR(peak_between(chime, begin + 0.055, begin + 0.06), 0.12 * (0.5 - 0.5 * std::cos(2 * M_PI * 0.06 / 0.22)), 0.003);
      // Only the middle 0.1 s of the note is counted, away from its near-silent ends. The
      // tolerance of 12 Hz leaves room for two miscounted crossings of 5 Hz each.
      EXPECT_NEAR(frequency_between(chime, begin + 0.06, begin + 0.16), kChimeNotes[note], 12.0);
    }
  }
}

TEST(ChimeSamples, FramesCarryOneValueOnEveryChannelAndTheSilentFormIsZero) {
  ChimeGenerator stereo;
  stereo.channels = 2;
  stereo.sample_rate = kRate;
  stereo.frame = frame_at(0.1);
  std::vector<float> out(2 * 480);
  stereo.write(out);
  // write() fills the whole span and moves the position by frames, not by samples: 960 floats on
  // two channels are 480 frames. sample_at() takes an absolute frame, so the checks below still
  // work after the move.
  EXPECT_EQ(stereo.frame, frame_at(0.1) + 480);
  for (std::size_t i = 0; i < 480; ++i) {
    ASSERT_EQ(out[2 * i], out[2 * i + 1]);
    ASSERT_EQ(out[2 * i], stereo.sample_at(frame_at(0.1) + i));
  }

  ChimeGenerator sixteen = stereo;
  // The copy also took over the position that write() had advanced, so it is set back to make both
  // formats cover the same frames.
  sixteen.frame = frame_at(0.1);
  std::vector<std::int16_t> pcm(2 * 480);
  sixteen.write(pcm);
  for (std::size_t i = 0; i < 480; ++i) {
    // The 16-bit form scales by 32767 and cuts towards zero, with no rounding; a rounding
    // conversion would differ by one on many samples.
    ASSERT_EQ(pcm[2 * i], static_cast<std::int16_t>(stereo.sample_at(frame_at(0.1) + i) * 32767.0F)) << i;
  }
  // Makes sure the loop above did not merely compare zeros with zeros.
  EXPECT_NE(pcm[200], 0);

  ChimeGenerator silent = stereo;
  silent.amplitude = 0.0F;
  // The buffer still holds the audible samples from the first write, so zeros here prove that the
  // silent form overwrites its output and doesn't just skip it.
  silent.write(out);
  for (float x : out) ASSERT_EQ(x, 0.0F);
}

struct ChimeJob : ::testing::Test {
  test::AudioTestWorld world;
  test::LogRecorder& log = test::LogRecorder::installed();

  // The recorder is shared between tests, so events left by an earlier one would spoil the checks
  // on warnings.
  void SetUp() override { log.clear(); }
  // Lets every chime thread of the test end before the world goes.
  void TearDown() override {
    // The flag reaches only the chime now in the slot, and a sleeping thread sees it only once its
    // sleep ends. Moving the clock a minute ends those sleeps and also passes the thirty-second
    // limit. The slot may be empty here, as after a failed start.
    raise(signal_slot());
    world.clock->advance(1min);
  }

  // Calls the job directly, without the command that the first test goes through. `guarded` turns
  // on the refusal during a meeting, and `audible` set to false picks the silent form.
  Status chime(const std::optional<std::string>& device, bool guarded = true, bool audible = true) {
    return run_audio_test_job(world.state, device, guarded, audible, world.services);
  }
  StopFlag signal_slot() { return world.state->lock()->signal_stop; }
  // The stream must already exist, since a null one is not checked for. The lock is needed because
  // the flag is set on the chime's thread.
  bool dropped(std::size_t stream) {
    auto s = world.outputs->stream(stream);
    std::lock_guard lock(s->mutex);
    return s->dropped;
  }
  // Moving the clock only lets the chime's sleep end; the stream is dropped later on its own
  // thread, so the drop has to be awaited.
  bool ends(std::size_t stream) {
    return testing::wait_until([&] { return dropped(stream); });
  }
};

TEST_F(ChimeJob, RepliesOnceItPlaysOnTheNamedOutputAndStopsAtThirtySeconds) {
  auto reply = world.run(play_test_chime(world.context("play_test_chime", "main"), std::string("Headset")));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->is_null());
  auto stream = world.outputs->stream(0);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->device_id, "out.headset");
  EXPECT_TRUE(stream->playing);
  EXPECT_FALSE(dropped(0)) << "the reply comes while the chime still plays";
  // 0.2 s take in the first note's peak of 0.12 at 0.11 s, so a sample above 0.1 must turn up.
  auto samples = stream->pull(frame_at(0.2), 2);
  EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 0.1F);
  ASSERT_NE(signal_slot(), nullptr);

  const Instant start = world.clock->now();
  world.clock->advance(29'950ms);
  ASSERT_TRUE(world.sleeper_due_at(start + 30s)) << "the last sleep is cut to the limit";
  EXPECT_FALSE(dropped(0));
  world.clock->advance(50ms);
  EXPECT_TRUE(ends(0));
  // The slot is also emptied on the chime's thread, so it gets a wait of its own.
  EXPECT_TRUE(testing::wait_until([&] { return signal_slot() == nullptr; }));
}

TEST_F(ChimeJob, AnUnknownOrBlankNameFallsBackToTheDefaultOutput) {
  ASSERT_TRUE(chime(std::string("Nowhere")));
  EXPECT_EQ(world.outputs->stream(0)->device_id, "out.speakers");
  EXPECT_TRUE(log.has(log::Level::Warn, "chime: устройство не найдено, беру дефолт"));
  EXPECT_EQ(log.field("chime: устройство не найдено, беру дефолт", "name"), "Nowhere");

  // The first chime is still playing, so this one opens the stream with index 1.
  ASSERT_TRUE(chime(std::string("   ")));
  EXPECT_EQ(world.outputs->stream(1)->device_id, "out.speakers");
  EXPECT_EQ(log.messages(log::Level::Warn).size(), 1U) << "a blank name asks for the default, no warning";
}

TEST_F(ChimeJob, ASecondChimeStopsTheFirstAtItsNextPoll) {
  ASSERT_TRUE(chime(std::nullopt));
  const Instant start = world.clock->now();
  ASSERT_TRUE(world.sleeper_due_at(start + 50ms));
  // Keeps the first chime's flag, because the next call puts a new one in the slot.
  const StopFlag first = signal_slot();

  ASSERT_TRUE(chime(std::string("Headset")));
  EXPECT_TRUE(first->load());
  EXPECT_NE(signal_slot(), first);
  EXPECT_FALSE(dropped(0)) << "the first notices only when its sleep ends";
  world.clock->advance(50ms);
  EXPECT_TRUE(ends(0));
  EXPECT_FALSE(dropped(1));
  // The first chime must not empty the slot on its way out when the slot already holds another
  // chime's flag.
  EXPECT_NE(signal_slot(), nullptr) << "the second keeps its slot";
}

TEST_F(ChimeJob, DuringAMeetingTheGuardedChimeIsRefusedAndNoSlotChanges) {
  const StopFlag holder = make_stop_flag();
  {
    auto inner = world.state->lock();
    inner->capture_status.running = true;
    inner->signal_stop = holder;
  }
  auto refused = chime(std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Идёт встреча. Остановите её, чтобы проверить звук.");
  EXPECT_EQ(signal_slot(), holder);
  EXPECT_FALSE(holder->load());
  EXPECT_EQ(world.outputs->stream(0), nullptr);
}

TEST_F(ChimeJob, TheSilentFormPlaysZerosForAtMostSevenTenths) {
  {
    auto inner = world.state->lock();
    // The silent form runs unguarded while a capture is on, and ends early without one, so the
    // capture has to be running for the time limit to be what stops it.
    inner->capture_status.running = true;
    inner->capture_generation = 4;
  }
  ASSERT_TRUE(chime(std::nullopt, false, false));
  auto samples = world.outputs->stream(0)->pull(4800, 2);
  for (float x : samples) ASSERT_EQ(x, 0.0F);
  const Instant start = world.clock->now();
  world.clock->advance(650ms);
  ASSERT_TRUE(world.sleeper_due_at(start + 700ms));
  EXPECT_FALSE(dropped(0));
  world.clock->advance(50ms);
  EXPECT_TRUE(ends(0));
}

TEST_F(ChimeJob, TheSilentFormEndsWhenItsCaptureStopsOrChanges) {
  const std::vector<std::pair<std::string, std::function<void(records::AppStateInner&)>>> endings = {
      {"marked stopped", [](records::AppStateInner& s) { s.capture_stopped = true; }},
      {"no longer running", [](records::AppStateInner& s) { s.capture_status.running = false; }},
      {"another generation", [](records::AppStateInner& s) { s.capture_generation = 5; }},
  };
  for (std::size_t i = 0; i < endings.size(); ++i) {
    SCOPED_TRACE(endings[i].first);
    {
      // Each ending spoils one of these fields, so all three are restored before the next pass.
      auto inner = world.state->lock();
      inner->capture_status.running = true;
      inner->capture_stopped = false;
      inner->capture_generation = 4;
    }
    ASSERT_TRUE(chime(std::nullopt, false, false));
    // Waits until the thread is in its first sleep, so that the change below comes while the chime
    // plays and is noticed at the next poll.
    ASSERT_TRUE(world.sleeper_due_at(world.clock->now() + 50ms));
    {
      auto inner = world.state->lock();
      endings[i].second(*inner);
    }
    world.clock->advance(50ms);
    // Each pass opens one more stream in the same world, so pass i owns stream i.
    EXPECT_TRUE(ends(i));
  }
}

TEST_F(ChimeJob, OutputFailuresComeBackAsTextsAndLeaveTheSlotEmpty) {
  using Setup = std::function<void(test::FakeOutputLayer&)>;
  const std::vector<std::tuple<std::optional<std::string>, Setup, std::string>> cases = {
      {"Headset", [](auto& o) { o.devices = err("server gone"); }, "устройства вывода недоступны: server gone"},
      {std::nullopt, [](auto& o) { o.default_device.reset(); }, "в системе нет устройств вывода звука"},
      {"Missing", [](auto& o) { o.default_device.reset(); }, "в системе нет устройств вывода звука"},
      {std::nullopt, [](auto& o) { o.config = err("no format"); }, "конфиг вывода: no format"},
      {std::nullopt,
       [](auto& o) {
         o.config = platform::LayerStreamConfig{48000, 2, platform::LayerSampleFormat::U16, "u16"};
       },
       "формат вывода не поддержан: u16"},
      {std::nullopt, [](auto& o) { o.build = err("busy"); }, "поток вывода: busy"},
      {std::nullopt, [](auto& o) { o.play = err("corked"); }, "старт вывода: corked"},
  };
  for (const auto& [device, setup, text] : cases) {
    SCOPED_TRACE(text);
    // Each case gets its own world, so that a fault set up for one stage can't reach the next
    // case.
    test::AudioTestWorld fresh;
    setup(*fresh.outputs);
    auto failed = run_audio_test_job(fresh.state, device, true, true, fresh.services);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), text);
    EXPECT_EQ(fresh.state->lock()->signal_stop, nullptr);
    // A stream exists only when the failure came after it was built, as with "corked". It must be
    // gone by the time the error is returned, so there is no wait here.
    if (auto stream = fresh.outputs->stream(0)) {
      std::lock_guard lock(stream->mutex);
      EXPECT_TRUE(stream->dropped);
    }
  }
}

TEST_F(ChimeJob, AThreadThatCannotStartOrNeverRepliesFails) {
  world.services->spawn = [](const std::string& name, std::function<void()>) -> Status {
    EXPECT_EQ(name, "test-chime");
    return err("no threads left");
  };
  auto failed = chime(std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "поток чирпа: no threads left");
  EXPECT_EQ(signal_slot(), nullptr);

  // The job is thrown away unrun: its reply channel closes.
  world.services->spawn = [](const std::string&, std::function<void()>) -> Status { return {}; };
  failed = chime(std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "тестовый сигнал прервался");
  EXPECT_EQ(signal_slot(), nullptr);
}

TEST_F(ChimeJob, AStreamErrorIsOnlyLogged) {
  ASSERT_TRUE(chime(std::nullopt));
  auto stream = world.outputs->stream(0);
  stream->on_error("device unplugged");
  EXPECT_TRUE(log.has(log::Level::Warn, "chime stream err"));
  EXPECT_EQ(log.field("chime stream err", "error"), "device unplugged");
  EXPECT_FALSE(dropped(0));
  // Raising the flag is not enough to end the chime; the clock step below ends the sleep after
  // which the flag is read.
  raise(signal_slot());
  world.clock->advance(50ms);
  EXPECT_TRUE(ends(0));
}

}  // namespace
}  // namespace briva::audio
