#include "audio/pcm_frame.hpp"

#include <algorithm>
#include <cmath>

namespace briva::audio {
namespace {

Status offer(FrameAccumulator& frame, const PcmFrameSender& sender, std::vector<std::uint8_t> bytes, Instant at,
             std::optional<bool> voiced) {
  PcmFrame out{std::move(bytes), at, frame_level(frame.peak), voiced};
  if (auto refused = sender.try_send(std::move(out))) return err(send_error_text(*refused));
  frame.peak = 0.0f;
  return {};
}

}  // namespace

std::pair<PcmFrameSender, PcmFrameReceiver> make_speech_queue() { return make_channel<PcmFrame>(kSpeechQueueCapacity); }

std::string send_error_text(SendError error) {
  return error == SendError::Full ? "no available capacity" : "channel closed";
}

std::int16_t pcm16_from_sample(float sample) {
  if (std::isnan(sample)) return 0;
  const float scaled = std::clamp(sample * 32767.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(std::trunc(scaled));
}

void append_pcm16(std::vector<std::uint8_t>& out, std::span<const float> samples) {
  const std::size_t start = out.size();
  out.resize(start + 2 * samples.size());
  std::uint8_t* p = out.data() + start;
  for (float x : samples) {
    const auto bits = static_cast<std::uint16_t>(pcm16_from_sample(x));
    *p++ = static_cast<std::uint8_t>(bits & 0xff);
    *p++ = static_cast<std::uint8_t>(bits >> 8);
  }
}

std::int16_t frame_level(float peak) { return pcm16_from_sample(peak); }

Status send_full_pcm_frame(FrameAccumulator& frame, const PcmFrameSender& sender, std::optional<bool> voiced) {
  if (frame.pcm.size() < kMinPcmFrameBytes) return {};
  std::vector<std::uint8_t> bytes = std::exchange(frame.pcm, {});
  if (!frame.captured_at) return err(std::string(kMissingTimestampError));
  const Instant at = *frame.captured_at;
  *frame.captured_at += seconds_f64(static_cast<double>(bytes.size()) / kPcmBytesPerSecond);
  if (!sender) {
    frame.peak = 0.0f;
    return {};
  }
  return offer(frame, sender, std::move(bytes), at, voiced);
}

Status flush_pcm_frame(FrameAccumulator& frame, const PcmFrameSender& sender, std::optional<bool> voiced) {
  std::vector<std::uint8_t> bytes = std::exchange(frame.pcm, {});
  if (bytes.empty() || !sender) {
    frame.peak = 0.0f;
    frame.captured_at.reset();
    return {};
  }
  if (!frame.captured_at) return err(std::string(kMissingTimestampError));
  auto sent = offer(frame, sender, std::move(bytes), *frame.captured_at, voiced);
  if (sent) frame.captured_at.reset();
  return sent;
}

}  // namespace briva::audio
