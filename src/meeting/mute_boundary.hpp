#pragma once
// The pipeline's side of a channel mute: whether the mute word moved across
// a boundary since the pipeline last looked, and the cut it makes then.
#include <cstdint>

#include "audio/speech_queue.hpp"
#include "base/result.hpp"
#include "meeting/channel_audio_chain.hpp"
#include "records/app_state.hpp"

namespace briva::meeting {

// What the pipeline last saw of its mute word.
struct MuteSeen {
  std::uint64_t generation = 0;
  bool muted = false;
};
MuteSeen read_mute(const records::MuteSwitch& mute);

// From unmuted every change is a boundary; from muted every change but the
// single step to unmuted (the cut was made when the mute began).
bool is_mute_boundary(MuteSeen seen, MuteSeen now);

// Looks at the word; on a boundary cuts the chain (new resampler and chunk,
// gate reset, held samples discarded) and queues `Finalize` without
// waiting. Gives the current muted flag, or "STT mute boundary queue
// failed: {}" with the queue's refusal, leaving `seen` as it was.
Result<bool> apply_mute_boundary(const records::MuteSwitch& mute, MuteSeen& seen, ChannelAudioChain& chain,
                                 const audio::SttAudioSender& sender);

}  // namespace briva::meeting
