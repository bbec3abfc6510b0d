#include "transcription/session_starter.hpp"

namespace briva::transcription {

namespace {

shell::Task<meeting::SttSessionResult> run_for_pipeline(SessionInputs inputs, SessionServices services) {
  auto running = run_tone_shadow_session(std::move(inputs), std::move(services));
  auto result = co_await std::move(running);
  co_return to_pipeline_result(result);
}

}  // namespace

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

meeting::StartSttSession relay_session_starter(boost::asio::any_io_executor executor, RelaySessionBinding binding) {
  return [executor, binding = std::move(binding)](meeting::SttSessionFeed feed) {
    SessionInputs inputs;
    inputs.channel = binding.channel;
    inputs.language_hints = binding.language_hints;
    inputs.feed = std::move(feed.items);
    inputs.stt_ready = std::move(feed.sessions_mask);
    inputs.await_relay_meeting = binding.await_relay_meeting;
    return meeting::spawn_stt_session(executor, run_for_pipeline(std::move(inputs), binding.services));
  };
}

}  // namespace briva::transcription
