#include "audio/channel_chunk.hpp"

#include <algorithm>
#include <cmath>

namespace briva::audio {

Status process_channel_chunk(std::span<float> chunk, VadGate& gate, AgcState& agc, bool model_ready,
                             FrameAccumulator& frame, const SttAudioSender& sender) {
  if (chunk.empty()) return {};
  run_vad_gate(gate, chunk);
  // The level is the input's, before any gain; a NaN never becomes the peak.
  for (float x : chunk) frame.peak = std::max(frame.peak, std::fabs(x));
  apply_agc(agc, chunk, gate.speaking);
  append_pcm16(frame.pcm, chunk);
  const std::optional<bool> voiced = model_ready ? std::optional<bool>(gate.speaking) : std::nullopt;
  return send_full_pcm_frame(frame, sender, voiced);
}

}  // namespace briva::audio
