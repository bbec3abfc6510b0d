#pragma once
// The relay session's end in the capture pipeline's terms.
#include "meeting/stt_session.hpp"
#include "transcription/tone_shadow_session.hpp"

namespace briva::transcription {

// The session's end with its kind kept: the service failure and the
// reconnect-buffer failure stay recognisable by type.
meeting::SttSessionResult to_pipeline_result(const SessionResult& result);

}  // namespace briva::transcription
