#pragma once
// The rate converter under Resampler: a windowed-sinc low-pass applied by
// FFT overlap-add, with the rate changed by cutting (or zero-extending) the
// spectrum. Every call takes exactly `chunk_in` samples and gives exactly
// `chunk_out`; the output lags the input by chunk_out / 2 samples.
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "audio/real_fft.hpp"

namespace briva::audio {

class SincFftEngine {
 public:
  // The transforms come from `make` (RealFft when empty).
  SincFftEngine(std::size_t chunk_in, std::size_t chunk_out, const RealTransformFactory& make = {});
  ~SincFftEngine();
  SincFftEngine(const SincFftEngine&) = delete;
  SincFftEngine& operator=(const SincFftEngine&) = delete;

  std::size_t chunk_in() const { return chunk_in_; }
  std::size_t chunk_out() const { return chunk_out_; }

  // `input` holds chunk_in samples, `output` receives chunk_out. Other
  // sizes are a programming fault.
  void process(std::span<const float> input, std::span<float> output);

 private:
  struct Fft;
  std::size_t chunk_in_;
  std::size_t chunk_out_;
  std::unique_ptr<Fft> fft_;
  std::vector<float> overlap_;  // second half of the previous block, added to the next
};

// The anti-aliasing filter: `taps` (= chunk_in) samples of a sinc with the
// given relative cutoff (1 = the input's Nyquist frequency) under a squared
// Blackman–Harris window, centred on taps / 2 and normalised to unit sum.
std::vector<double> sinc_lowpass_taps(std::size_t taps, double cutoff);

// The relative cutoff for a conversion from chunk_in to chunk_out samples:
// c(n) = 1 / (1 + 13.745203/n + 121.73533/n² + 5964.163/n³), with
// n = chunk_out scaled by chunk_out / chunk_in when downsampling, else
// n = chunk_in.
double sinc_cutoff(std::size_t chunk_in, std::size_t chunk_out);

}  // namespace briva::audio
