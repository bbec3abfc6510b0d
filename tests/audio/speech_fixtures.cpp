/*
 * Makes the sound that speech tests feed in: computed tones, or text spoken by an outside program
 * and read back as floats. Speech goes from espeak_speech through a fresh temporary folder and
 * read_wav into a Clip, which stretch_to can bring to another rate and channel count. A bad WAV
 * file or a failed espeak-ng run comes back as an error result.
 */
#include "speech_fixtures.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>

namespace briva::audio::test {
namespace {

std::uint32_t le32(const unsigned char* p) {
  // Each byte is widened before its shift, so the top one cannot land in the sign bit of an int.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

Result<Clip> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return err("cannot open " + path.string());
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return err(path.string() + ": not a WAV file");
  }
  Clip clip;
  std::uint16_t bits = 0;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const unsigned char* chunk = bytes.data() + at;
    // Streaming writers may leave a placeholder size: trust the file's end.
    const std::size_t size = std::min<std::size_t>(le32(chunk + 4), bytes.size() - at - 8);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      // Code 1 is plain PCM; the extensible format is refused even when its samples are 16-bit.
      // Offsets count from the chunk header, so the body starts at 8.
      if (le16(chunk + 8) != 1) return err(path.string() + ": not PCM");
      clip.channels = le16(chunk + 10);
      clip.sample_rate = le32(chunk + 12);
      bits = le16(chunk + 22);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // Also catches a data chunk that comes before the format chunk, as bits is still 0 then.
      if (bits != 16) return err(path.string() + ": not 16-bit");
      // An odd last byte is left out.
      for (std::size_t i = 0; i + 1 < size; i += 2) {
        clip.samples.push_back(static_cast<float>(static_cast<std::int16_t>(le16(chunk + 8 + i))) / 32768.0f);
      }
      return clip;
    }
    // RIFF pads chunks to an even length: a body of 5 bytes advances 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return err(path.string() + ": no data chunk");
}

Result<Clip> espeak_speech(const std::string& text) {
  const auto dir = make_temp_dir("briva-speech");
  const auto wav = dir / "speech.wav";
  // The text is ours; single quotes keep the shell out of it.
  const std::string command = "espeak-ng -v en -s 160 -w '" + wav.string() + "' '" + text + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  auto clip = status == 0 ? read_wav(wav) : Result<Clip>(err("espeak-ng failed (is it installed?)"));
  std::error_code ec;
  // The clip is already in memory; the error code keeps a failed cleanup from throwing it away.
  std::filesystem::remove_all(dir, ec);
  return clip;
}

std::vector<float> sine(double frequency, double rate, std::size_t frames, float amplitude) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
  }
  return out;
}

std::vector<float> stretch_to(const Clip& mono, std::uint32_t rate, std::uint16_t channels) {
  // Source samples per output frame: 22,050 Hz to 44,100 Hz gives 0.5.
  const double step = static_cast<double>(mono.sample_rate) / rate;
  const auto frames = static_cast<std::size_t>(static_cast<double>(mono.samples.size()) / step);
  std::vector<float> out;
  out.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const double pos = static_cast<double>(i) * step;
    const auto left = static_cast<std::size_t>(pos);
    // The last frames can fall past the final sample: 4 samples at step 0.5 make 8 frames, the
    // last at 3.5, which repeats sample 3. An empty clip makes no frames, so the size minus one is
    // not reached.
    const std::size_t right = std::min(left + 1, mono.samples.size() - 1);
    const auto frac = static_cast<float>(pos - static_cast<double>(left));
    const float value = mono.samples[left] * (1.0f - frac) + mono.samples[right] * frac;
    for (std::uint16_t c = 0; c < channels; ++c) out.push_back(value);
  }
  return out;
}

std::filesystem::path make_temp_dir(const std::string& prefix) {
  // Test cases run as separate processes at once: the name must not collide.
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  auto dir = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(stamp) + "-" +
                                                       std::to_string(std::random_device{}()) + "-" +
                                                       std::to_string(counter.fetch_add(1)));
  // An existing folder is no error here, so uniqueness rests on the name: the random number
  // separates processes, the counter separates calls within one.
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace briva::audio::test
