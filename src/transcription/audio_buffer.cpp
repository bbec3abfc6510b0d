/*
 * Moves audio items between bounded queues while keeping each queue's byte sum in step with its
 * contents. Live audio enters through push_pending, which alone enforces the limits on an
 * AudioBuffer; during a wait, take_pending moves the queue into a side buffer and append_pending
 * brings items back. StartupRecord separately keeps the latest sent frames, which
 * copy_startup_record and replay_to_front can put ahead of the queue again.
 */
#include "transcription/audio_buffer.hpp"

#include <limits>

namespace briva::transcription {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Comparing with max - b cannot wrap, whereas a + b could.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t item_bytes(const audio::SttAudioItem& item) {
  const auto* frame = std::get_if<audio::PcmFrame>(&item);
  // Items other than PCM frames weigh 0 bytes, so it is the item limit that bounds them.
  return frame ? frame->pcm.size() : 0;
}

bool push_pending(AudioBuffer& buffer, audio::SttAudioItem item) {
  const std::uint64_t bytes = item_bytes(item);
  if (bytes > kAudioBufferBytes) return false;
  const std::uint64_t total = saturating_add(buffer.bytes, bytes);
  if (total > kAudioBufferBytes) return false;
  if (buffer.items.size() >= kAudioBufferItems) return false;
  buffer.items.push_back(std::move(item));
  buffer.bytes = total;
  return true;
}

Result<AudioBuffer> take_pending(AudioBuffer& pending, std::uint64_t precharge) {
  AudioBuffer side;
  // A precharge of 1,000,000 leaves room for 440,000 bytes of moved audio.
  side.bytes = precharge;
  while (!pending.items.empty()) {
    auto item = std::move(pending.items.front());
    pending.items.pop_front();
    if (!push_pending(side, std::move(item))) {
      // On refusal the items not yet moved are dropped too, leaving `pending` empty with a zero
      // sum.
      pending = AudioBuffer{};
      return err(std::string(kReconnectBufferFull));
    }
  }
  // The loop pops from the deque directly, so the old sum is still standing here.
  pending.bytes = 0;
  return side;
}

void append_pending(AudioBuffer& pending, AudioBuffer side) {
  for (auto& item : side.items) {
    // No limit is checked here or in push_front. If the sum passes the cap, push_pending refuses
    // items until enough has been popped.
    pending.bytes = saturating_add(pending.bytes, item_bytes(item));
    pending.items.push_back(std::move(item));
  }
}

void push_front(AudioBuffer& pending, audio::SttAudioItem item) {
  pending.bytes = saturating_add(pending.bytes, item_bytes(item));
  pending.items.push_front(std::move(item));
}

std::optional<audio::SttAudioItem> pop_front(AudioBuffer& pending) {
  if (pending.items.empty()) return std::nullopt;
  auto item = std::move(pending.items.front());
  pending.items.pop_front();
  // The min keeps the unsigned sum from wrapping below zero.
  pending.bytes -= std::min(pending.bytes, item_bytes(item));
  return item;
}

void StartupRecord::record(const audio::PcmFrame& frame) {
  const std::uint64_t size = frame.pcm.size();
  if (size > kAudioBufferBytes) {
    overflowed = true;
    return;
  }
  // The frame fits the limit alone, so dropping old frames always makes room. `overflowed` records
  // that the start is no longer complete, and clear() leaves it set.
  while (!frames.empty() && bytes + size > kAudioBufferBytes) {
    bytes -= frames.front().pcm.size();
    frames.pop_front();
    overflowed = true;
  }
  frames.push_back(frame);
  bytes += size;
}

std::vector<audio::PcmFrame> copy_startup_record(const StartupRecord& record) {
  return {record.frames.begin(), record.frames.end()};
}

std::uint64_t replay_to_front(AudioBuffer& pending, std::vector<audio::PcmFrame> frames) {
  std::uint64_t total = 0;
  // Walking backwards keeps the order: pushing 3, 2, 1 to the front leaves 1, 2, 3.
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    total = saturating_add(total, it->pcm.size());
    push_front(pending, std::move(*it));
  }
  return total;
}

std::uint64_t frames_bytes(const std::vector<audio::PcmFrame>& frames) {
  std::uint64_t total = 0;
  for (const auto& frame : frames) total = saturating_add(total, frame.pcm.size());
  return total;
}

}  // namespace briva::transcription
