#include "transcription/session_starter.hpp"

namespace briva::transcription {

meeting::SttSessionResult to_pipeline_result(const SessionResult& result) {
  if (!result) return std::nullopt;
  switch (result->kind) {
    case SessionError::Kind::ServiceFailure: return meeting::stt_service_failure(result->text_persisted);
    case SessionError::Kind::ReconnectBufferFailure:
      return meeting::stt_reconnect_buffer_failure(result->message, result->text_persisted);
    case SessionError::Kind::Plain: break;
  }
  return meeting::plain_stt_error(result->message);
}

}  // namespace briva::transcription
