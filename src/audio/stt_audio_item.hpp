#pragma once
// An item of a channel's frame queue, from its capture pipeline (the only
// sender) to its speech-to-text session (the only receiver).
#include <variant>

#include "audio/pcm_frame.hpp"
#include "base/oneshot.hpp"

namespace briva::audio {

// The channel was muted: what was sent so far is to be finalised.
struct SttFinalize {};

// Answered once the audio queued before it has been processed.
struct SttWatermark {
  OneShotSender<std::monostate> ack;
};

using SttAudioItem = std::variant<PcmFrame, SttFinalize, SttWatermark>;

}  // namespace briva::audio
