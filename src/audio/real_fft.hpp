#pragma once
// A real FFT for the resampler's fixed transform sizes: any even number of
// points, planned once. The half-length complex transform is split into two
// factors (A × B); each factor's passes run on whole rows of the other,
// padded to whole registers, so every butterfly, twiddle and block
// transpose works on full AVX2 or SSE2 registers (chosen at run time), or
// runs as plain scalar code elsewhere.
#include <complex>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace briva::audio {

enum class FftIsa { portable, sse2, avx2 };

// The widest instruction set this processor runs.
FftIsa best_fft_isa();
// The sets this processor runs, portable first.
std::vector<FftIsa> supported_fft_isas();
std::string_view fft_isa_name(FftIsa isa);

// A real transform of a fixed even number of points, unscaled both ways:
// forward then inverse multiplies by the number of points.
class RealTransform {
 public:
  virtual ~RealTransform() = default;
  // points real samples to points / 2 + 1 bins.
  virtual void forward(const float* input, std::complex<float>* bins) = 0;
  // points / 2 + 1 bins (the imaginary parts of the first and last are
  // ignored) to points real samples.
  virtual void inverse(const std::complex<float>* bins, float* output) = 0;
};

// Makes the transform of a number of points; empty means RealFft.
using RealTransformFactory = std::function<std::unique_ptr<RealTransform>(std::size_t points)>;

class RealFft final : public RealTransform {
 public:
  // `points` must be even and at least 2.
  explicit RealFft(std::size_t points, FftIsa isa = best_fft_isa());
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  std::size_t points() const { return points_; }
  FftIsa isa() const { return isa_; }

  void forward(const float* input, std::complex<float>* bins) override;
  void inverse(const std::complex<float>* bins, float* output) override;

  struct Plan;

 private:
  std::size_t points_;
  FftIsa isa_;
  std::unique_ptr<Plan> plan_;
};

}  // namespace briva::audio
