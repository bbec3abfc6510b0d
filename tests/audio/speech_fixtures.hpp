#pragma once
// Sound for the speech tests and benchmarks: synthetic tones, and real
// speech spoken by espeak-ng into a temporary WAV file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace briva::audio::test {

struct Clip {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::vector<float> samples;  // interleaved, −1 … 1
};

// A 16-bit PCM WAV file (mono or interleaved) as floats.
Result<Clip> read_wav(const std::filesystem::path& path);

// `text` spoken by espeak-ng (English voice, 22,050 Hz mono).
Result<Clip> espeak_speech(const std::string& text);

// `frames` samples of amplitude × sin(2π f t) at `rate`.
std::vector<float> sine(double frequency, double rate, std::size_t frames, float amplitude);

// A mono clip at another rate by linear interpolation, copied into
// `channels` interleaved channels (a fixture, not a resampler).
std::vector<float> stretch_to(const Clip& mono, std::uint32_t rate, std::uint16_t channels);

// A fresh empty folder under the system's temporary folder.
std::filesystem::path make_temp_dir(const std::string& prefix);

}  // namespace briva::audio::test
