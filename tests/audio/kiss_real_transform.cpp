/*
 * Runs KissFFT behind RealTransform by holding two plans, one per direction, for the life of the
 * object; callers receive it from the factory as the interface.
 */
#include "kiss_real_transform.hpp"

#include <kiss_fftr.h>

namespace briva::audio::test {
namespace {

// std::complex<float> and kiss_fft_cpx are both two floats, real first.
static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>));

class KissRealTransform final : public RealTransform {
 public:
  // The second argument picks the direction, 1 being the inverse, and the null memory arguments
  // make KissFFT allocate the plan itself. Its real transform needs an even number of points.
  explicit KissRealTransform(std::size_t points)
      : forward_(kiss_fftr_alloc(static_cast<int>(points), 0, nullptr, nullptr)),
        inverse_(kiss_fftr_alloc(static_cast<int>(points), 1, nullptr, nullptr)) {}
  ~KissRealTransform() override {
    kiss_fftr_free(forward_);
    kiss_fftr_free(inverse_);
  }
  KissRealTransform(const KissRealTransform&) = delete;
  KissRealTransform& operator=(const KissRealTransform&) = delete;

  void forward(const float* input, std::complex<float>* bins) override {
    kiss_fftr(forward_, input, reinterpret_cast<kiss_fft_cpx*>(bins));
  }
  // KissFFT does not scale, so a forward and then an inverse pass returns the input multiplied by
  // the number of points.
  void inverse(const std::complex<float>* bins, float* output) override {
    kiss_fftri(inverse_, reinterpret_cast<const kiss_fft_cpx*>(bins), output);
  }

 private:
  kiss_fftr_cfg forward_;
  kiss_fftr_cfg inverse_;
};

}  // namespace

std::unique_ptr<RealTransform> make_kiss_real_transform(std::size_t points) {
  return std::make_unique<KissRealTransform>(points);
}

}  // namespace briva::audio::test
