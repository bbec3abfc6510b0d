#include "meeting/channel_audio_chain.hpp"

#include "audio/channel_chunk.hpp"

namespace briva::meeting {

ChannelAudioChain::ChannelAudioChain(std::uint32_t rate, std::uint16_t channels, audio::AgcState agc_state)
    : input_rate(rate), input_channels(channels), resampler(rate, channels), agc(agc_state) {
  chunk.pcm.reserve(kPcmChunkCapacity);
}

void ChannelAudioChain::new_resampler() { resampler = audio::Resampler(input_rate, input_channels); }

void ChannelAudioChain::new_chunk() {
  chunk = audio::FrameAccumulator{};
  chunk.pcm.reserve(kPcmChunkCapacity);
}

std::optional<bool> ChannelAudioChain::voiced() const {
  return vad_ready ? std::optional<bool>(gate.speaking) : std::nullopt;
}

Status ChannelAudioChain::process(std::span<float> block, const audio::SttAudioSender& sender) {
  return audio::process_channel_chunk(block, gate, agc, vad_ready, chunk, sender);
}

}  // namespace briva::meeting
