// The real FFT against KissFFT at every transform size the resampler uses,
// on each instruction set this processor runs.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "audio/real_fft.hpp"
#include "audio/resampler.hpp"
#include "kiss_real_transform.hpp"

namespace briva::audio {
namespace {

// The input rates of the resampler's chunk table.
constexpr std::uint32_t kRates[] = {48'000, 44'100, 96'000, 32'000, 24'000, 22'050, 8'000, 11'025, 192'000};

// Its transform sizes, and two more with the larger prime factors a rate
// without a common factor with 16 kHz brings (11 × 13, 211).
std::vector<std::size_t> table_sizes() {
  std::vector<std::size_t> sizes{2 * 11 * 13, 2 * 211};
  for (std::uint32_t rate : kRates) {
    const auto chunks = resampler_chunks(rate);
    for (std::size_t points : {2 * chunks->chunk_in, 2 * chunks->chunk_out})
      if (std::find(sizes.begin(), sizes.end(), points) == sizes.end()) sizes.push_back(points);
  }
  return sizes;
}

// Named inputs of one size: random samples and impulses at the edges and
// in the middle.
std::vector<std::pair<std::string, std::vector<float>>> inputs(std::size_t points, std::mt19937& random) {
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::vector<std::pair<std::string, std::vector<float>>> out;
  std::vector<float> noise(points);
  for (float& x : noise) x = sample(random);
  out.emplace_back("random", noise);
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, points / 2, points - 1}) {
    std::vector<float> impulse(points, 0.0f);
    impulse[at] = 1.0f;
    out.emplace_back("impulse at " + std::to_string(at), impulse);
  }
  return out;
}

float largest_magnitude(const std::vector<std::complex<float>>& bins) {
  float m = 0.0f;
  for (const auto& b : bins) m = std::max(m, std::abs(b));
  return m;
}

TEST(RealFft, MatchesKissFftAtEveryTableSizeOnEveryInstructionSet) {
  std::mt19937 random(std::random_device{}());
  for (FftIsa isa : supported_fft_isas()) {
    for (std::size_t points : table_sizes()) {
      SCOPED_TRACE(std::string(fft_isa_name(isa)) + ", " + std::to_string(points) + " points");
      RealFft fft(points, isa);
      auto kiss = test::make_kiss_real_transform(points);
      for (const auto& [name, input] : inputs(points, random)) {
        SCOPED_TRACE(name);
        std::vector<std::complex<float>> got(points / 2 + 1), expected(points / 2 + 1);
        fft.forward(input.data(), got.data());
        kiss->forward(input.data(), expected.data());
        // Single precision over up to log2(points) passes.
        const float tolerance = 2e-6f * largest_magnitude(expected) + 1e-6f;
        float worst = 0.0f;
        for (std::size_t k = 0; k < got.size(); ++k) worst = std::max(worst, std::abs(got[k] - expected[k]));
        EXPECT_LE(worst, tolerance) << "forward";

        // Back again: both give `points` times the input.
        std::vector<float> back(points), kiss_back(points);
        fft.inverse(expected.data(), back.data());
        kiss->inverse(expected.data(), kiss_back.data());
        float worst_back = 0.0f;
        for (std::size_t n = 0; n < points; ++n) {
          worst_back = std::max(worst_back, std::abs(back[n] - kiss_back[n]));
          worst_back = std::max(worst_back, std::abs(back[n] / static_cast<float>(points) - input[n]) * static_cast<float>(points));
        }
        EXPECT_LE(worst_back, 4e-6f * static_cast<float>(points)) << "inverse";
      }
    }
  }
}

// The transform reuses its scratch rows (padding included) between calls:
// a long-lived instance running forward and inverse in turn must give
// exactly what a fresh one gives for the same input.
TEST(RealFft, CallsLeaveNothingBehindForTheNextCall) {
  std::mt19937 random(std::random_device{}());
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  for (FftIsa isa : supported_fft_isas()) {
    for (std::size_t points : table_sizes()) {
      SCOPED_TRACE(std::string(fft_isa_name(isa)) + ", " + std::to_string(points) + " points");
      RealFft used(points, isa);
      for (int round = 0; round < 3; ++round) {
        std::vector<float> input(points);
        for (float& x : input) x = 100.0f * sample(random);
        std::vector<std::complex<float>> bins(points / 2 + 1);
        for (auto& b : bins) b = {sample(random), sample(random)};

        std::vector<std::complex<float>> got_bins(bins.size()), fresh_bins(bins.size());
        std::vector<float> got_back(points), fresh_back(points);
        used.forward(input.data(), got_bins.data());
        used.inverse(bins.data(), got_back.data());
        RealFft(points, isa).forward(input.data(), fresh_bins.data());
        RealFft(points, isa).inverse(bins.data(), fresh_back.data());
        EXPECT_EQ(got_bins, fresh_bins) << "forward, round " << round;
        EXPECT_EQ(got_back, fresh_back) << "inverse, round " << round;
      }
    }
  }
}

TEST(RealFft, InverseIgnoresTheImaginaryPartsOfTheEdgeBins) {
  for (FftIsa isa : supported_fft_isas()) {
    SCOPED_TRACE(fft_isa_name(isa));
    RealFft fft(320, isa);
    std::vector<std::complex<float>> bins(161);
    bins[0] = {1.0f, 5.0f};
    bins[160] = {2.0f, -7.0f};
    std::vector<float> out(320);
    fft.inverse(bins.data(), out.data());
    for (std::size_t n = 0; n < out.size(); ++n) EXPECT_NEAR(out[n], 1.0f + (n % 2 == 0 ? 2.0f : -2.0f), 1e-5f) << n;
  }
}

TEST(RealFft, RefusesOddSizes) {
  EXPECT_THROW(RealFft(441), std::invalid_argument);
  EXPECT_THROW(RealFft(0), std::invalid_argument);
}

TEST(RealFft, ResamplerOutputMatchesTheKissFftEngine) {
  std::mt19937 random(std::random_device{}());
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  for (std::uint32_t rate : {48'000u, 44'100u, 8'000u}) {
    SCOPED_TRACE(rate);
    std::vector<float> input(rate / 2 * 2);  // half a second of stereo
    for (float& x : input) x = sample(random);
    Resampler fast(rate, 2);
    Resampler reference(rate, 2, test::make_kiss_real_transform);
    auto got = fast.process(input);
    auto expected = reference.process(input);
    ASSERT_EQ(got.size(), expected.size());
    float worst = 0.0f;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - expected[i]));
    EXPECT_LE(worst, 1e-6f);
  }
}

}  // namespace
}  // namespace briva::audio
