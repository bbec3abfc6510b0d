/*
 * Cuts accumulated PCM bytes into timestamped frames and offers them to a bounded queue without
 * waiting. Both send functions empty the accumulator first, so bytes are not kept for a retry when
 * a later step fails.
 */
#include "audio/speech_queue.hpp"

namespace briva::audio {
namespace {

// The peak restarts only once the queue has taken the frame; after a refusal it carries over into
// the next frame's level.
Status offer(FrameAccumulator& frame, const SttAudioSender& sender, std::vector<std::uint8_t> bytes, Instant at,
             std::optional<bool> voiced) {
  PcmFrame out{std::move(bytes), at, frame_level(frame.peak), voiced};
  if (auto refused = sender.try_send(SttAudioItem(std::move(out)))) return err(send_error_text(*refused));
  frame.peak = 0.0f;
  return {};
}

}  // namespace

std::pair<SttAudioSender, SttAudioReceiver> make_speech_queue() { return make_channel<SttAudioItem>(kSpeechQueueCapacity); }

Status send_full_pcm_frame(FrameAccumulator& frame, const SttAudioSender& sender, std::optional<bool> voiced) {
  if (frame.pcm.size() < kMinPcmFrameBytes) return {};
  std::vector<std::uint8_t> bytes = std::exchange(frame.pcm, {});
  if (!frame.captured_at) return err(std::string(kMissingTimestampError));
  // Read before the time moves on, so the frame carries the time of its first sample. The advance
  // also happens for dropped or refused frames, which keeps later frames on the stream's timeline.
  const Instant at = *frame.captured_at;
  *frame.captured_at += seconds_f64(static_cast<double>(bytes.size()) / kPcmBytesPerSecond);
  if (!sender) {
    frame.peak = 0.0f;
    return {};
  }
  return offer(frame, sender, std::move(bytes), at, voiced);
}

Status flush_pcm_frame(FrameAccumulator& frame, const SttAudioSender& sender, std::optional<bool> voiced) {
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
