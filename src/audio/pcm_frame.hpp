#pragma once
// What a channel hands its speech-to-text session: frames of signed 16-bit
// little-endian mono PCM at 16 kHz, at least 50 ms each, with capture time,
// peak level and voiced flag. The queue they travel on is speech_queue.hpp.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/monotonic_clock.hpp"
#include "base/channel.hpp"

namespace briva::audio {

inline constexpr std::size_t kMinPcmFrameBytes = 1'600;  // 800 samples, 50 ms
inline constexpr double kPcmBytesPerSecond = 32'000.0;  // 16 kHz × 2 bytes

inline constexpr std::string_view kMissingTimestampError = "missing PCM capture timestamp";

struct PcmFrame {
  std::vector<std::uint8_t> pcm;  // s16le mono 16 kHz
  Instant captured_at{};          // capture time of the first sample
  std::int16_t level = 0;         // peak absolute sample since the previous frame × 32767
  std::optional<bool> voiced;     // absent while the channel has no voice-activity model
};

// "no available capacity" for a full queue, "channel closed" when the
// session is gone.
std::string send_error_text(SendError error);

// A sample as 16-bit PCM: × 32767, clamped to −32768 … 32767, truncated
// toward zero. NaN gives 0.
std::int16_t pcm16_from_sample(float sample);
void append_pcm16(std::vector<std::uint8_t>& out, std::span<const float> samples);

// The level of a frame from its peak: peak × 32767, clamped and truncated.
std::int16_t frame_level(float peak);

}  // namespace briva::audio
