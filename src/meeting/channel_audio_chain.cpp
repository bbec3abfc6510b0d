#include "meeting/channel_audio_chain.hpp"

#include <algorithm>
#include <chrono>

#include "audio/capture_timeline.hpp"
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

FramedPacket ChannelAudioChain::frame_packet(const audio::CapturedPacket& packet, const audio::SttAudioSender& sender) {
  audio::Instant t = packet.captured_at;
  bool continues = false;
  if (next_capture_at && !packet.discontinuity) {
    const auto drift = t - *next_capture_at;
    if (drift <= std::chrono::milliseconds(1) && drift >= -std::chrono::milliseconds(1)) {
      // The packet goes on from the last one; the capture clock may move it
      // by a sliver (it is slewed, never jumped), and the chunk's time moves
      // with it so the offsets follow the clock without a gap or an overlap.
      const double seconds = static_cast<double>(packet.samples.size()) / input_channels / input_rate;
      const auto allowed = 2 * audio::capture_clock_slew(audio::seconds_f64(seconds));
      const auto step = std::clamp<audio::Duration>(drift, -allowed, allowed);
      t = *next_capture_at + step;
      if (chunk.captured_at) *chunk.captured_at += step;
      continues = true;
    }
  }
  if (!continues && next_capture_at && t > *next_capture_at) {
    // A hole in the timeline: what came before it leaves as it is.
    auto tail = resampler.flush_tail();
    auto closed = process(tail, sender);
    if (closed) closed = audio::flush_pcm_frame(chunk, sender, voiced());
    new_resampler();
    if (!closed) return {PacketStep::GapNotClosed, closed.error()};
  }
  const double rate = input_rate;
  const double channels = input_channels;
  next_capture_at = t + audio::seconds_f64(static_cast<double>(packet.samples.size()) / channels / rate);
  if (!chunk.captured_at) {
    // The chunk starts where the resampler's output stands, behind its input.
    const double delay = std::max(0.0, static_cast<double>(resampler.total_in()) / rate -
                                           static_cast<double>(resampler.total_out()) / audio::kTargetSampleRate);
    chunk.captured_at = t - audio::seconds_f64(delay);
  }
  auto block = resampler.process(packet.samples);
  if (auto sent = process(block, sender); !sent) return {PacketStep::FrameRefused, sent.error()};
  return {};
}

}  // namespace briva::meeting
