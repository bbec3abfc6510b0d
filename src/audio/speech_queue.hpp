#pragma once
// A channel's frame queue to its speech-to-text session (1,024 items,
// bounded, a send never waits), and the framing of PCM into it.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "audio/stt_audio_item.hpp"
#include "base/channel.hpp"
#include "base/result.hpp"

namespace briva::audio {

inline constexpr std::size_t kSpeechQueueCapacity = 1'024;

// An empty sender (no session) is a valid "no queue": frames are then
// dropped without an error.
using SttAudioSender = Sender<SttAudioItem>;
using SttAudioReceiver = Receiver<SttAudioItem>;
std::pair<SttAudioSender, SttAudioReceiver> make_speech_queue();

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
Status send_full_pcm_frame(FrameAccumulator& frame, const SttAudioSender& sender, std::optional<bool> voiced);

// Sends whatever is left below a full frame (at a help barrier, a gap or
// the end of a channel) and clears the frame time. Nothing left, or no
// sender: peak and time are reset, success.
Status flush_pcm_frame(FrameAccumulator& frame, const SttAudioSender& sender, std::optional<bool> voiced);

}  // namespace briva::audio
