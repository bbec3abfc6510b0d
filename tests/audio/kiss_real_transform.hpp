#pragma once
// KissFFT's real transform behind the resampler's transform interface: the
// reference the real FFT is tested and measured against.
#include <memory>

#include "audio/real_fft.hpp"

namespace briva::audio::test {

std::unique_ptr<RealTransform> make_kiss_real_transform(std::size_t points);

}  // namespace briva::audio::test
