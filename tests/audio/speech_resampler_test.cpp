#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/resampler.hpp"
#include "audio/sinc_fft_engine.hpp"
#include "fake_audio.hpp"
#include "speech_fixtures.hpp"

namespace briva::audio {
namespace {

using test::sine;

std::vector<float> interleave_stereo(const std::vector<float>& mono) {
  std::vector<float> out;
  for (float x : mono) {
    out.push_back(x);
    out.push_back(x);
  }
  return out;
}

// Feeds `input` (interleaved) in packets of `packet_frames` and returns
// everything produced, flush included when asked.
std::vector<float> run(Resampler& r, const std::vector<float>& input, std::size_t packet_frames, bool flush) {
  std::vector<float> out;
  const std::size_t step = packet_frames * r.channels();
  for (std::size_t at = 0; at < input.size(); at += step) {
    const std::size_t n = std::min(step, input.size() - at);
    auto got = r.process(std::span<const float>(input).subspan(at, n));
    out.insert(out.end(), got.begin(), got.end());
  }
  if (flush) {
    auto tail = r.flush_tail();
    out.insert(out.end(), tail.begin(), tail.end());
  }
  return out;
}

double rms(std::span<const float> x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

TEST(ResamplerChunks, FollowTheGcdRule) {
  struct Row {
    std::uint32_t rate;
    std::size_t chunk_in;
    std::size_t chunk_out;
  };
  const Row rows[] = {
      {48'000, 480, 160}, {44'100, 441, 160}, {96'000, 960, 160}, {32'000, 320, 160},  {24'000, 240, 160},
      {22'050, 441, 320}, {8'000, 80, 160},   {11'025, 441, 640}, {192'000, 1920, 160},
      // gcd 1 with 16000: one second of input per engine call.
      {44'101, 44'101, 16'000},
  };
  for (const auto& row : rows) {
    auto chunks = resampler_chunks(row.rate);
    ASSERT_TRUE(chunks.has_value()) << row.rate;
    EXPECT_EQ(*chunks, (ResamplerChunks{row.chunk_in, row.chunk_out})) << row.rate;
  }
  EXPECT_FALSE(resampler_chunks(16'000).has_value());
  EXPECT_FALSE(resampler_chunks(0).has_value());
}

TEST(ResamplerChunks, BuiltResamplersStartWithHalfAnOutputChunkOfDelay) {
  for (std::uint32_t rate : {48'000u, 44'100u, 96'000u, 32'000u, 24'000u, 22'050u, 8'000u}) {
    Resampler r(rate, 2);
    auto chunks = resampler_chunks(rate);
    EXPECT_FALSE(r.passthrough()) << rate;
    EXPECT_EQ(r.chunk_in(), chunks->chunk_in) << rate;
    EXPECT_EQ(r.chunk_out(), chunks->chunk_out) << rate;
    EXPECT_EQ(r.delay_left(), chunks->chunk_out / 2) << rate;
  }
}

TEST(SincFftEngine, CutoffMatchesTheFormula) {
  // 0.305 of the input band at 48 kHz; upsampling uses chunk_in unscaled.
  EXPECT_NEAR(sinc_cutoff(480, 160), 0.30517, 1e-4);
  EXPECT_NEAR(sinc_cutoff(80, 160), 1.0 / (1.0 + 13.745203 / 80 + 121.73533 / 6400 + 5964.163 / 512000), 1e-12);
  auto taps = sinc_lowpass_taps(480, sinc_cutoff(480, 160));
  double sum = 0.0;
  for (double t : taps) sum += t;
  EXPECT_NEAR(sum, 1.0, 1e-12);
  // Symmetric about the centre tap, which is the largest.
  EXPECT_NEAR(taps[240 - 17], taps[240 + 17], 1e-15);
  EXPECT_EQ(std::max_element(taps.begin(), taps.end()) - taps.begin(), 240);
}

// The window is the Blackman–Harris window squared: against the tap at the
// centre, each tap is the sinc times the square of the window's value there
// (the plain window would give the window's value to the first power).
TEST(SincFftEngine, TapsLieUnderASquaredBlackmanHarrisWindow) {
  constexpr std::size_t kTaps = 480;
  const double cutoff = sinc_cutoff(kTaps, 160);
  const auto taps = sinc_lowpass_taps(kTaps, cutoff);
  auto window = [](double x) {
    const double phase = 2.0 * M_PI * x / static_cast<double>(kTaps);
    return 0.35875 - 0.48829 * std::cos(phase) + 0.14128 * std::cos(2 * phase) - 0.01168 * std::cos(3 * phase);
  };
  const double centre = kTaps / 2;
  for (const std::size_t i : {20u, 60u, 120u, 200u, 239u, 250u, 300u, 401u, 460u}) {
    SCOPED_TRACE(i);
    const double arg = (static_cast<double>(i) - centre) * cutoff;
    const double sinc = std::sin(M_PI * arg) / (M_PI * arg);
    const double expected = std::pow(window(static_cast<double>(i)) / window(centre), 2) * sinc;
    EXPECT_NEAR(taps[i] / taps[kTaps / 2], expected, 1e-9 + 1e-6 * std::fabs(expected));
  }
}

TEST(Resampler, FortyEightKilohertzStereoCountsAndFlush) {
  Resampler r(48'000, 2);
  std::vector<float> packet(960, 0.25f);
  EXPECT_EQ(r.process(packet).size(), 80u);  // 160 produced, 80 dropped as delay
  EXPECT_EQ(r.delay_left(), 0u);
  EXPECT_EQ(r.process(packet).size(), 160u);
  EXPECT_EQ(r.total_in(), 960u);
  EXPECT_EQ(r.total_out(), 240u);

  Resampler once(48'000, 2);
  EXPECT_EQ(once.process(packet).size(), 80u);
  EXPECT_EQ(once.flush_tail().size(), 80u);  // 160 samples in all = 10 ms
  EXPECT_EQ(once.total_out(), 160u);
  EXPECT_TRUE(once.flush_tail().empty());

  Resampler short_stream(48'000, 2);
  EXPECT_TRUE(short_stream.process(std::vector<float>(200, 0.1f)).empty());  // 100 frames wait in pending
  EXPECT_EQ(short_stream.flush_tail().size(), 33u);                          // floor(100 × 16000 / 48000)
  EXPECT_TRUE(short_stream.flush_tail().empty());
}

TEST(Resampler, FlushOwesExactlyTheInputDuration) {
  // 22.05 kHz: 441 in, 320 out, 160 of delay. After 641 frames the stream
  // owes floor(641 × 16000 / 22050) = 465 samples.
  Resampler r(22'050, 1);
  auto first = r.process(std::vector<float>(641, 0.5f));
  EXPECT_EQ(first.size(), 160u);
  EXPECT_EQ(first.size() + r.flush_tail().size(), 465u);
  EXPECT_EQ(r.total_out(), 465u);

  // 479 frames never fill a chunk: the padded pending block covers only the
  // delay and 80 samples, a block of silence gives the other 79.
  Resampler pending_only(48'000, 1);
  EXPECT_TRUE(pending_only.process(std::vector<float>(479, 0.5f)).empty());
  EXPECT_EQ(pending_only.flush_tail().size(), 159u);
  EXPECT_TRUE(pending_only.flush_tail().empty());
}

TEST(Resampler, PassthroughAtSixteenKilohertzDownmixes) {
  Resampler r(16'000, 2);
  EXPECT_TRUE(r.passthrough());
  EXPECT_EQ(r.process(std::vector<float>{0.5f, -0.5f, 1.0f, 0.0f}), (std::vector<float>{0.0f, 0.5f}));
  EXPECT_EQ(r.total_in(), 2u);
  EXPECT_EQ(r.total_out(), 2u);
  EXPECT_TRUE(r.flush_tail().empty());
}

TEST(Resampler, EmptyAndShortSlicesChangeNothing) {
  Resampler r(48'000, 2);
  EXPECT_TRUE(r.process({}).empty());
  EXPECT_TRUE(r.process(std::vector<float>{0.3f}).empty());
  EXPECT_EQ(r.total_in(), 0u);
  EXPECT_EQ(r.total_out(), 0u);
  EXPECT_EQ(r.delay_left(), 80u);
}

TEST(Resampler, TrailingIncompleteFrameIsDroppedNotCarried) {
  Resampler r(16'000, 2);
  EXPECT_EQ(r.process(std::vector<float>{0.2f, 0.4f, 0.9f}), (std::vector<float>{0.3f}));
  // Had 0.9 been kept, it would pair with 0.1 here.
  EXPECT_EQ(r.process(std::vector<float>{0.1f, 0.3f}), (std::vector<float>{0.2f}));
  EXPECT_EQ(r.total_in(), 2u);
}

TEST(Resampler, ZeroRateWarnsAndPassesThroughAfterDownmix) {
  auto& logs = test::LogRecorder::installed();
  logs.clear();
  Resampler r(0, 0);  // no channels count as one
  EXPECT_TRUE(r.passthrough());
  EXPECT_EQ(r.input_rate(), 16'000u);
  EXPECT_EQ(r.channels(), 1);
  EXPECT_EQ(logs.messages(log::Level::Warn),
            (std::vector<std::string>{"resampler: input_rate=0 — fallback на TARGET_SAMPLE_RATE"}));
  EXPECT_EQ(r.process(std::vector<float>{0.1f, 0.2f}), (std::vector<float>{0.1f, 0.2f}));

  Resampler stereo(0, 2);
  EXPECT_EQ(stereo.process(std::vector<float>{0.1f, 0.3f}), (std::vector<float>{0.2f}));
  EXPECT_EQ(logs.messages(log::Level::Warn).size(), 2u);
}

TEST(Resampler, DirectCurrentComesOutAtUnitGain) {
  for (std::uint32_t rate : {48'000u, 44'100u, 22'050u, 8'000u}) {
    Resampler r(rate, 1);
    auto out = run(r, std::vector<float>(rate / 2, 0.5f), 137, false);  // odd packets exercise `pending`
    ASSERT_GT(out.size(), 2'000u) << rate;
    for (std::size_t i = 1'000; i < out.size(); ++i) ASSERT_NEAR(out[i], 0.5f, 2e-4f) << rate << " at " << i;
  }
}

TEST(Resampler, KeepsASpeechBandToneAlignedAndAtItsAmplitude) {
  const float amplitude = 0.5f;
  Resampler r(48'000, 2);
  auto out = run(r, interleave_stereo(sine(1'000.0, 48'000.0, 48'000, amplitude)), 480, true);
  ASSERT_EQ(out.size(), 16'000u);

  // Away from the ends the output is the same tone at 16 kHz, sample for
  // sample: the filter's lag has been removed.
  auto expected = sine(1'000.0, 16'000.0, 16'000, amplitude);
  double worst = 0.0;
  for (std::size_t i = 400; i < 15'600; ++i) worst = std::max(worst, std::fabs(double(out[i]) - expected[i]));
  EXPECT_LT(worst, 1e-4);  // one sample of lag would be 0.19

  const std::span<const float> middle(out.data() + 400, 15'200);
  const double gain_db = 20.0 * std::log10(rms(middle) * std::sqrt(2.0) / amplitude);
  EXPECT_LT(std::fabs(gain_db), 0.1);
}

TEST(Resampler, AttenuatesToneAboveTheOutputBandByFiftyDecibels) {
  const float amplitude = 0.5f;
  Resampler r(48'000, 1);
  auto out = run(r, sine(9'000.0, 48'000.0, 48'000, amplitude), 480, false);
  ASSERT_GT(out.size(), 15'000u);
  const std::span<const float> settled(out.data() + 400, out.size() - 400);
  const double attenuation_db = 20.0 * std::log10(rms(settled) / (amplitude / std::sqrt(2.0)));
  EXPECT_LT(attenuation_db, -50.0);
}

}  // namespace
}  // namespace briva::audio
