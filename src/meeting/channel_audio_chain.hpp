#pragma once
// The audio chain of one channel's pipeline, from packets to frames:
// resampler, voice-activity gate, gain control and the PCM chunk being
// filled. Owned by the pipeline's task; a cut (gap, mute) replaces parts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "audio/agc.hpp"
#include "audio/captured_packet.hpp"
#include "audio/resampler.hpp"
#include "audio/speech_queue.hpp"
#include "audio/vad.hpp"

namespace briva::meeting {

inline constexpr std::size_t kPcmChunkCapacity = 3'200;  // 100 ms

enum class PacketStep {
  Framed,        // on the timeline and framed
  GapNotClosed,  // the audio before a hole could not be sent
  FrameRefused,  // a frame of the packet could not be sent
};
struct FramedPacket {
  PacketStep step = PacketStep::Framed;
  std::string error;
};

struct ChannelAudioChain {
  ChannelAudioChain(std::uint32_t rate, std::uint16_t channels, audio::AgcState agc_state);

  std::uint32_t input_rate;
  std::uint16_t input_channels;
  audio::Resampler resampler;
  audio::FrameAccumulator chunk;  // the PCM chunk, `chunk_peak` and `chunk_captured_at`
  audio::VadGate gate;
  bool vad_ready = false;
  audio::AgcState agc;
  // Where the next packet is expected; a cut of the chain leaves it.
  std::optional<audio::Instant> next_capture_at;

  // A fresh resampler for the same stream format.
  void new_resampler();
  // A fresh empty chunk: no bytes, peak 0, no capture time.
  void new_chunk();
  // The voiced flag of frames sent now: the gate's state once the model is in.
  std::optional<bool> voiced() const;
  // Converts and frames one block of 16 kHz samples.
  Status process(std::span<float> block, const audio::SttAudioSender& sender);
  // Places a packet on the timeline (within 1 ms of the expected time it
  // continues it, unless discontinuous, moved with the chunk's time by at
  // most what the capture clock's slewing allows; later, the audio before
  // the hole leaves first and a new resampler starts), then frames it.
  FramedPacket frame_packet(const audio::CapturedPacket& packet, const audio::SttAudioSender& sender);
};

}  // namespace briva::meeting
