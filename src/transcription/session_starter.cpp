/*
 * Adapts the relay session to the capture pipeline's interface. The starter builds the services
 * and the session inputs from what the pipeline hands over, then spawns run_for_pipeline, which
 * holds the application, runs the session and converts its result.
 */
#include "transcription/session_starter.hpp"

#include <memory>
#include <utility>

namespace briva::transcription {

namespace {

// The app stays alive as long as the session: its services reach it by reference.
shell::Task<meeting::SttSessionResult> run_for_pipeline([[maybe_unused]] std::shared_ptr<shell::App> app, SessionInputs inputs,
                                                        SessionServices services) {
  auto running = run_tone_shadow_session(std::move(inputs), std::move(services));
  auto result = co_await std::move(running);
  co_return to_pipeline_result(result);
}

}  // namespace

meeting::SttSessionResult to_pipeline_result(const SessionResult& result) {
  if (!result) return std::nullopt;
  switch (result->kind) {
    // Only text_persisted is passed on for a service failure; the other two kinds keep their
    // message as well.
    case SessionError::Kind::ServiceFailure: return meeting::stt_service_failure(result->text_persisted);
    case SessionError::Kind::ReconnectBufferFailure:
      return meeting::stt_reconnect_buffer_failure(result->message, result->text_persisted);
    case SessionError::Kind::Plain: break;
  }
  return meeting::plain_stt_error(result->message);
}

shell::Task<std::optional<std::string>> await_relay_meeting(audio::SttTransportReceiver transport, audio::MeetingIdCell cell) {
  auto published = co_await transport.async_recv();
  if (!published || !cell) co_return std::nullopt;
  co_return cell->get();
}

SessionInputs relay_session_inputs(meeting::SttSessionInputs inputs) {
  SessionInputs out;
  out.channel = inputs.channel == audio::SttChannel::M ? SttChannel::M : SttChannel::K;
  out.language_hints = std::move(inputs.language_hints);
  out.feed = std::move(inputs.items);
  out.stt_ready = std::move(inputs.sessions_mask);
  // The lambda is not mutable, so its captures stay const and each call copies them into the
  // coroutine's own parameters. The wait can therefore be started again and does not depend on the
  // lambda staying alive.
  out.await_relay_meeting = [transport = std::move(inputs.stt_transport), cell = std::move(inputs.meeting_id_cell)]() {
    return await_relay_meeting(transport, cell);
  };
  return out;
}

meeting::StartSttSession relay_session_starter() {
  return [](meeting::SttSessionInputs inputs) {
    // The application and the services are taken out first, because inputs is moved from when the
    // session inputs are built.
    auto app = inputs.app;
    auto services = app_session_services(*app, inputs.state);
    auto session_inputs = relay_session_inputs(std::move(inputs));
    // Fetched in a statement of its own: the order in which call arguments are evaluated is
    // unspecified, and app is moved in the call below.
    auto executor = app->executor();
    return meeting::spawn_stt_session(std::move(executor),
                                      run_for_pipeline(std::move(app), std::move(session_inputs), std::move(services)));
  };
}

}  // namespace briva::transcription
