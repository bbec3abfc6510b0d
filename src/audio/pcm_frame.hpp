#pragma once
// What a channel hands its speech-to-text session: frames of signed 16-bit
// little-endian mono PCM at 16 kHz, at least 50 ms each, with capture time,
// peak level and voiced flag, through a bounded queue that never waits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/monotonic_clock.hpp"
#include "base/channel.hpp"
#include "base/result.hpp"

namespace briva::audio {

inline constexpr std::size_t kMinPcmFrameBytes = 1'600;  // 800 samples, 50 ms
inline constexpr double kPcmBytesPerSecond = 32'000.0;  // 16 kHz × 2 bytes
inline constexpr std::size_t kSpeechQueueCapacity = 1'024;

inline constexpr std::string_view kMissingTimestampError = "missing PCM capture timestamp";

struct PcmFrame {
  std::vector<std::uint8_t> pcm;  // s16le mono 16 kHz
  Instant captured_at{};          // capture time of the first sample
  std::int16_t level = 0;         // peak absolute sample since the previous frame × 32767
  std::optional<bool> voiced;     // absent while the channel has no voice-activity model
};

// The speech queue's sending end. An empty sender (no session) is a
// valid "no queue": frames are then dropped without an error.
using PcmFrameSender = Sender<PcmFrame>;
using PcmFrameReceiver = Receiver<PcmFrame>;
std::pair<PcmFrameSender, PcmFrameReceiver> make_speech_queue();

// "no available capacity" for a full queue, "channel closed" when the
// session is gone.
std::string send_error_text(SendError error);

// A sample as 16-bit PCM: × 32767, clamped to −32768 … 32767, truncated
// toward zero. NaN gives 0.
std::int16_t pcm16_from_sample(float sample);
void append_pcm16(std::vector<std::uint8_t>& out, std::span<const float> samples);

// The level of a frame from its peak: peak × 32767, clamped and truncated.
std::int16_t frame_level(float peak);

// The per-channel values the pipeline keeps between chunks.
struct FrameAccumulator {
  std::vector<std::uint8_t> pcm;      // bytes not yet sent
  float peak = 0.0f;                  // largest |sample| since the last sent frame
  std::optional<Instant> captured_at;  // time of the first unsent sample
};

// Sends the whole accumulator as one frame once it holds at least 50 ms:
// the frame time is taken and moved on by the bytes' duration. No sender:
// the frame is dropped and the peak restarts. Errors: the missing
// timestamp (the bytes are lost) or the queue's refusal (peak kept).
Status send_full_pcm_frame(FrameAccumulator& frame, const PcmFrameSender& sender, std::optional<bool> voiced);

// Sends whatever is left below a full frame (at a help barrier or the end
// of a channel) and clears the frame time. Nothing left, or no sender:
// peak and time are reset, success.
Status flush_pcm_frame(FrameAccumulator& frame, const PcmFrameSender& sender, std::optional<bool> voiced);

}  // namespace briva::audio
