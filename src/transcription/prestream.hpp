#pragma once
// The audio a session holds while no stream is open, and the rules that
// wake a sleeping session.
#include <cstdint>
#include <vector>

#include "audio/pcm_frame.hpp"
#include "transcription/stt_channel.hpp"

namespace briva::transcription {

// Any PCM byte of the frames is not zero.
bool holds_nonzero_byte(const std::vector<audio::PcmFrame>& frames);

// While sleeping at most about half a second is held: the oldest frames
// go while more than 16,000 bytes and more than one frame are kept.
void trim_prestream(std::vector<audio::PcmFrame>& frames);

// A sleeping channel wakes on voice; K also on any sound at all, M on a
// level of at least resume_peak.
bool wakes_session(const audio::PcmFrame& frame, SttChannel channel, std::int16_t resume_peak);

}  // namespace briva::transcription
