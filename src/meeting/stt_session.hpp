#pragma once
// What a capture pipeline knows of its channel's speech-to-text session:
// the typed errors a session ends with, the handle of its task (its end,
// its cancellation) and the seam through which the pipeline starts it.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "audio/speech_queue.hpp"
#include "audio/stt_channel.hpp"
#include "audio/stt_transport.hpp"
#include "base/oneshot.hpp"
#include "platform/shell/async.hpp"
#include "records/app_state.hpp"

namespace briva::meeting {

// The speech service failed for good; the text says whether everything
// the provider processed was saved.
struct SttServiceFailure {
  bool text_persisted = false;
};
// The session's own audio buffer ran full (45 s or 1,024 items).
struct SttReconnectBufferFailure {
  std::string message;
  bool text_persisted = false;
};
// The end-of-stream exchange broke on the transport.
struct EosTransportFailure {};

using SttErrorKind = std::variant<std::monostate, SttServiceFailure, SttReconnectBufferFailure, EosTransportFailure>;

// A session error: its outermost message, the messages it wraps (outer
// first) and its kind, which wrapping keeps, so callers tell errors apart by
// type, never by text.
struct SttSessionError {
  std::string message;
  std::vector<std::string> causes;
  SttErrorKind kind;

  // "message: cause: cause …".
  std::string full_text() const;
};

inline constexpr std::string_view kSttServiceFailureText = "recognition service unavailable";
SttSessionError stt_service_failure(bool text_persisted);
SttSessionError stt_reconnect_buffer_failure(std::string message, bool text_persisted);
SttSessionError plain_stt_error(std::string message);
// `inner` under a new outer message; the kind stays.
SttSessionError wrap_stt_error(SttSessionError inner, std::string context);

// What a session body returns: nothing when it ended cleanly.
using SttSessionResult = std::optional<SttSessionError>;
// The session task itself failed (threw, or was cancelled).
struct SttSessionTaskFailed {
  std::string text;
};
using SttSessionEnd = std::variant<SttSessionResult, SttSessionTaskFailed>;

// The handle of a running session task. Dropping it leaves the task running.
class SttSessionHandle {
 public:
  struct Core;
  explicit SttSessionHandle(std::shared_ptr<Core> core);

  bool finished() const;
  // Completes once the task has ended, taking nothing; cancellable.
  shell::Task<void> async_finished() const;
  // The end; call once finished() holds.
  SttSessionEnd take_end();
  // Asks the task to stop at its next wait; its end then comes as a failure.
  void cancel();

 private:
  std::shared_ptr<Core> core_;
};

// Runs `body` as its own task on a strand of `executor`.
SttSessionHandle spawn_stt_session(boost::asio::any_io_executor executor, shell::Task<SttSessionResult> body);

// What a pipeline hands the session it starts (everything
// `run_tone_shadow_session` takes): the receiving end of the frame queue and
// the sessions' channel mask, copied under the AppState lock, beside what
// the capture start gave the pipeline for it.
struct SttSessionInputs {
  std::shared_ptr<shell::App> app;
  std::string language_hints;  // joined with ","
  audio::SttAudioReceiver items;
  audio::MeetingIdCell meeting_id_cell;
  audio::SttTransportReceiver stt_transport;
  records::SharedChannelMask sessions_mask;  // channel_activity.stt_ready
  std::shared_ptr<records::AppState> state;
  audio::SttChannel channel = audio::SttChannel::M;
};
// Starts the session task and hands back its handle.
using StartSttSession = std::function<SttSessionHandle(SttSessionInputs inputs)>;

// The session the program's captures start, managed on the app: the relay
// session lives above this folder, so the setup step fills this in.
struct SttSessionStarter {
  StartSttSession start;
};

}  // namespace briva::meeting
