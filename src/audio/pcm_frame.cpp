/*
 * Turns float samples into 16-bit PCM. The byte appender and the frame level share one scalar
 * conversion, so a level is on the same scale as the samples.
 */
#include "audio/pcm_frame.hpp"

#include <algorithm>
#include <cmath>

namespace briva::audio {

std::string send_error_text(SendError error) {
  return error == SendError::Full ? "no available capacity" : "channel closed";
}

std::int16_t pcm16_from_sample(float sample) {
  // Tested first because std::clamp lets NaN through, and converting NaN to an integer is
  // undefined.
  if (std::isnan(sample)) return 0;
  const float scaled = std::clamp(sample * 32767.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(std::trunc(scaled));
}

void append_pcm16(std::vector<std::uint8_t>& out, std::span<const float> samples) {
  const std::size_t start = out.size();
  out.resize(start + 2 * samples.size());
  std::uint8_t* p = out.data() + start;
  for (float x : samples) {
    // Unsigned, so the shift below brings in zeros: -1.0 gives -32767, 0x8001, stored as 01 80.
    const auto bits = static_cast<std::uint16_t>(pcm16_from_sample(x));
    *p++ = static_cast<std::uint8_t>(bits & 0xff);
    *p++ = static_cast<std::uint8_t>(bits >> 8);
  }
}

std::int16_t frame_level(float peak) { return pcm16_from_sample(peak); }

}  // namespace briva::audio
