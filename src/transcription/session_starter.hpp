#pragma once
// The relay session behind the capture pipeline's seam: what the capture
// start binds into each channel's starter, and the session's end in the
// pipeline's terms.
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "meeting/stt_session.hpp"
#include "transcription/tone_shadow_session.hpp"

namespace briva::transcription {

struct RelaySessionBinding {
  SttChannel channel = SttChannel::M;
  std::string language_hints;
  // The capture's transport and meeting (see SessionInputs).
  std::function<shell::Task<std::optional<std::string>>()> await_relay_meeting;
  SessionServices services;
};

// The session's end with its kind kept: the service failure and the
// reconnect-buffer failure stay recognisable by type.
meeting::SttSessionResult to_pipeline_result(const SessionResult& result);

// Starts run_tone_shadow_session on a strand of `executor` for each feed.
meeting::StartSttSession relay_session_starter(boost::asio::any_io_executor executor, RelaySessionBinding binding);

}  // namespace briva::transcription
