#pragma once
// The audio chain of one channel's pipeline, from packets to frames:
// resampler, voice-activity gate, gain control and the PCM chunk being
// filled. Owned by the pipeline's task; a cut (gap, mute) replaces parts.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "audio/agc.hpp"
#include "audio/resampler.hpp"
#include "audio/speech_queue.hpp"
#include "audio/vad.hpp"

namespace briva::meeting {

inline constexpr std::size_t kPcmChunkCapacity = 3'200;  // 100 ms

struct ChannelAudioChain {
  ChannelAudioChain(std::uint32_t rate, std::uint16_t channels, audio::AgcState agc_state);

  std::uint32_t input_rate;
  std::uint16_t input_channels;
  audio::Resampler resampler;
  audio::FrameAccumulator chunk;  // the PCM chunk, `chunk_peak` and `chunk_captured_at`
  audio::VadGate gate;
  bool vad_ready = false;
  audio::AgcState agc;

  // A fresh resampler for the same stream format.
  void new_resampler();
  // A fresh empty chunk: no bytes, peak 0, no capture time.
  void new_chunk();
  // The voiced flag of frames sent now: the gate's state once the model is in.
  std::optional<bool> voiced() const;
  // Converts and frames one block of 16 kHz samples.
  Status process(std::span<float> block, const audio::SttAudioSender& sender);
};

}  // namespace briva::meeting
