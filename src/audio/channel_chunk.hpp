#pragma once
// One 16 kHz chunk of a channel on its way to the speech session: gate,
// peak, gain control, PCM, framing.
#include <span>

#include "audio/agc.hpp"
#include "audio/speech_queue.hpp"
#include "audio/vad.hpp"
#include "base/result.hpp"

namespace briva::audio {

// `chunk` is changed in place by the gain control. `model_ready` tells
// whether frames carry the gate's speaking state as their voiced flag.
// Errors are those of send_full_pcm_frame; the caller decides what they
// mean for the capture.
Status process_channel_chunk(std::span<float> chunk, VadGate& gate, AgcState& agc, bool model_ready,
                             FrameAccumulator& frame, const SttAudioSender& sender);

}  // namespace briva::audio
