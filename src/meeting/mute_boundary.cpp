/*
 * Compares two readings of the mute word and cuts the audio chain where they span a boundary.
 */
#include "meeting/mute_boundary.hpp"

#include <fmt/format.h>

namespace briva::meeting {

MuteSeen read_mute(const records::MuteSwitch& mute) {
  const std::uint64_t word = mute.word();
  return MuteSeen{word >> 1, (word & 1U) != 0};
}

bool is_mute_boundary(MuteSeen seen, MuteSeen now) {
  if (now.generation == seen.generation) return false;
  // From muted at generation 3, generation 4 is the plain unmute and gives false; 5 means changes
  // were missed in between, and gives true.
  return !seen.muted || now.generation - seen.generation != 1;
}

Result<bool> apply_mute_boundary(const records::MuteSwitch& mute, MuteSeen& seen, ChannelAudioChain& chain,
                                 const audio::SttAudioSender& sender) {
  const MuteSeen now = read_mute(mute);
  if (is_mute_boundary(seen, now)) {
    chain.new_resampler();
    chain.new_chunk();
    audio::reset_vad_gate(chain.gate);
    if (sender) {
      if (auto refused = sender.try_send(audio::SttFinalize{})) {
        // Returns before `seen` moves on, so the next call finds the boundary again and repeats
        // the cut.
        return err(fmt::format("STT mute boundary queue failed: {}", audio::send_error_text(*refused)));
      }
    }
  }
  seen = now;
  return now.muted;
}

}  // namespace briva::meeting
