#include "audio/sinc_fft_engine.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

#include "audio/real_fft.hpp"

namespace briva::audio {

struct SincFftEngine::Fft {
  std::unique_ptr<RealTransform> forward;         // 2 × chunk_in real points
  std::unique_ptr<RealTransform> inverse;         // 2 × chunk_out real points
  std::size_t kept = 0;                           // bins carried from input to output
  std::vector<float> filter_re, filter_im;        // the filter's kept bins, as (re, re) and (-im, im) pairs
  std::vector<float> time_in;                     // 2 × chunk_in; the second half stays silent
  std::vector<std::complex<float>> spectrum_in;   // chunk_in + 1
  std::vector<std::complex<float>> spectrum_out;  // chunk_out + 1; the bins past `kept` stay empty
  std::vector<float> time_out;                    // 2 × chunk_out
};

namespace {

using Float4 = float __attribute__((vector_size(16)));
using Index4 = int __attribute__((vector_size(16)));

// out = x × h over interleaved complex values, two per register: with h
// stored as (re, re) and (-im, im) pairs, each product is x·h_re plus the
// swapped x·(-h_im, h_im).
void multiply_spectrum(const float* x, const float* h_re, const float* h_im, float* out, std::size_t bins) {
  const std::size_t floats = 2 * bins;
  std::size_t i = 0;
  for (; i + 4 <= floats; i += 4) {
    Float4 xv, hr, hi;
    std::memcpy(&xv, x + i, sizeof xv);
    std::memcpy(&hr, h_re + i, sizeof hr);
    std::memcpy(&hi, h_im + i, sizeof hi);
    const Float4 product = xv * hr + __builtin_shuffle(xv, Index4{1, 0, 3, 2}) * hi;
    std::memcpy(out + i, &product, sizeof product);
  }
  for (; i < floats; i += 2) {
    out[i] = x[i] * h_re[i] + x[i + 1] * h_im[i];
    out[i + 1] = x[i + 1] * h_re[i + 1] + x[i] * h_im[i + 1];
  }
}

}  // namespace

double sinc_cutoff(std::size_t chunk_in, std::size_t chunk_out) {
  auto relative = [](double n) { return 1.0 / (1.0 + 13.745203 / n + 121.73533 / (n * n) + 5964.163 / (n * n * n)); };
  if (chunk_out < chunk_in) {
    return relative(static_cast<double>(chunk_out)) * static_cast<double>(chunk_out) / static_cast<double>(chunk_in);
  }
  return relative(static_cast<double>(chunk_in));
}

std::vector<double> sinc_lowpass_taps(std::size_t taps, double cutoff) {
  constexpr double a0 = 0.35875;
  constexpr double a1 = 0.48829;
  constexpr double a2 = 0.14128;
  constexpr double a3 = 0.01168;
  constexpr double pi = std::numbers::pi;
  const double n = static_cast<double>(taps);
  const double centre = static_cast<double>(taps / 2);
  std::vector<double> h(taps);
  double sum = 0.0;
  for (std::size_t i = 0; i < taps; ++i) {
    const double x = static_cast<double>(i);
    const double blackman_harris =
        a0 - a1 * std::cos(2.0 * pi * x / n) + a2 * std::cos(4.0 * pi * x / n) - a3 * std::cos(6.0 * pi * x / n);
    const double arg = (x - centre) * cutoff;
    const double sinc = arg == 0.0 ? 1.0 : std::sin(pi * arg) / (pi * arg);
    h[i] = blackman_harris * blackman_harris * sinc;
    sum += h[i];
  }
  for (auto& v : h) v /= sum;
  return h;
}

SincFftEngine::SincFftEngine(std::size_t chunk_in, std::size_t chunk_out, const RealTransformFactory& make)
    : chunk_in_(chunk_in), chunk_out_(chunk_out), fft_(std::make_unique<Fft>()), overlap_(chunk_out, 0.0f) {
  auto transform = [&](std::size_t points) -> std::unique_ptr<RealTransform> {
    return make ? make(points) : std::make_unique<RealFft>(points);
  };
  fft_->forward = transform(2 * chunk_in);
  fft_->inverse = transform(2 * chunk_out);
  // Downsampling keeps the bins below the output's Nyquist frequency;
  // upsampling keeps every input bin and leaves the new ones empty.
  fft_->kept = chunk_in < chunk_out ? chunk_in + 1 : chunk_out;
  fft_->time_in.assign(2 * chunk_in, 0.0f);
  fft_->spectrum_in.resize(chunk_in + 1);
  fft_->spectrum_out.resize(chunk_out + 1);
  fft_->time_out.assign(2 * chunk_out, 0.0f);

  // Both transforms are unscaled, so a round trip multiplies by the forward
  // size; folding 1 / (2 × chunk_in) into the filter gives unit DC gain.
  const auto taps = sinc_lowpass_taps(chunk_in, sinc_cutoff(chunk_in, chunk_out));
  const double scale = 1.0 / static_cast<double>(2 * chunk_in);
  std::vector<float> padded(2 * chunk_in, 0.0f);
  for (std::size_t i = 0; i < chunk_in; ++i) padded[i] = static_cast<float>(taps[i] * scale);
  std::vector<std::complex<float>> filter(chunk_in + 1);
  fft_->forward->forward(padded.data(), filter.data());
  for (std::size_t k = 0; k < fft_->kept; ++k) {
    fft_->filter_re.insert(fft_->filter_re.end(), {filter[k].real(), filter[k].real()});
    fft_->filter_im.insert(fft_->filter_im.end(), {-filter[k].imag(), filter[k].imag()});
  }
}

SincFftEngine::~SincFftEngine() = default;

void SincFftEngine::process(std::span<const float> input, std::span<float> output) {
  Fft& f = *fft_;
  std::copy_n(input.begin(), chunk_in_, f.time_in.begin());
  f.forward->forward(f.time_in.data(), f.spectrum_in.data());
  multiply_spectrum(reinterpret_cast<const float*>(f.spectrum_in.data()), f.filter_re.data(), f.filter_im.data(),
                    reinterpret_cast<float*>(f.spectrum_out.data()), f.kept);
  f.inverse->inverse(f.spectrum_out.data(), f.time_out.data());

  for (std::size_t i = 0; i < chunk_out_; ++i) output[i] = f.time_out[i] + overlap_[i];
  std::copy(f.time_out.begin() + static_cast<std::ptrdiff_t>(chunk_out_), f.time_out.end(), overlap_.begin());
}

}  // namespace briva::audio
