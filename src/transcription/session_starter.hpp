#pragma once
// The relay session behind the capture pipeline's seam: the starter the
// setup step hands the capture, and the session's end in the pipeline's
// terms.
#include <optional>
#include <string>

#include "audio/stt_transport.hpp"
#include "meeting/stt_session.hpp"
#include "platform/shell/async.hpp"
#include "transcription/tone_shadow_session.hpp"

namespace briva::transcription {

// The session's end with its kind kept: the service failure and the
// reconnect-buffer failure stay recognisable by type.
meeting::SttSessionResult to_pipeline_result(const SessionResult& result);

// Waits until the capture's transport is the relay, then reads the meeting
// id from the capture's cell; none when the transport was withdrawn (or the
// cell is empty, which a published transport never leaves it).
shell::Task<std::optional<std::string>> await_relay_meeting(audio::SttTransportReceiver transport, audio::MeetingIdCell cell);

// What the relay session takes, from what the pipeline hands its session.
SessionInputs relay_session_inputs(meeting::SttSessionInputs inputs);

// Starts run_tone_shadow_session with the application's services on a
// strand of the application's runtime for each channel the pipeline opens.
meeting::StartSttSession relay_session_starter();

}  // namespace briva::transcription
