/*
 * Limits the audio held while a session sleeps and decides which frames wake it.
 */
#include "transcription/prestream.hpp"

#include <algorithm>

#include "transcription/relay_stream.hpp"

namespace briva::transcription {

namespace {
constexpr std::size_t kSleepingPrestreamBytes = 16'000;
bool nonzero(const audio::PcmFrame& frame) {
  return std::any_of(frame.pcm.begin(), frame.pcm.end(), [](std::uint8_t byte) { return byte != 0; });
}
}  // namespace

bool holds_nonzero_byte(const std::vector<audio::PcmFrame>& frames) { return std::any_of(frames.begin(), frames.end(), nonzero); }

// Counts the frames to drop from the front, then erases them in one go. Three frames of 8,000
// bytes make 24,000, so one goes and 16,000 stay; a single frame of 20,000 is kept whole, and an
// empty list stays empty.
void trim_prestream(std::vector<audio::PcmFrame>& frames) {
  std::size_t total = 0;
  for (const auto& frame : frames) total += frame.pcm.size();
  std::size_t dropped = 0;
  while (frames.size() - dropped > 1 && total > kSleepingPrestreamBytes) total -= frames[dropped++].pcm.size();
  frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(dropped));
}

bool wakes_session(const audio::PcmFrame& frame, SttChannel channel, std::int16_t resume_peak) {
  if (frame_is_voiced(frame, resume_peak)) return true;
  return channel == SttChannel::K ? nonzero(frame) : frame.level >= resume_peak;
}

}  // namespace briva::transcription
