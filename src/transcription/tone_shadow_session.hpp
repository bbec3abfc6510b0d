#pragma once
// One channel's speech-to-text session: a loop over relay streams that
// turns the channel's frames into live transcript. It opens a stream when
// it holds audio, streams until an end reason, then reconnects after a
// back-off, sleeps after a quiet period, or finishes when the feed ends.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/access_token.hpp"
#include "audio/stt_audio_item.hpp"
#include "base/channel.hpp"
#include "audio/stt_transport.hpp"
#include "history/recovery_registry.hpp"
#include "meeting/task_clock.hpp"
#include "net/websocket_client.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"
#include "records/app_state.hpp"
#include "transcription/attempt_receipts.hpp"
#include "transcription/end_reasons.hpp"
#include "transcription/relay_frames.hpp"
#include "transcription/relay_stream.hpp"

namespace briva::transcription {

// How a session ended badly. The pipeline tells the service failure and
// the reconnect-buffer failure apart by kind, never by text.
struct SessionError {
  enum class Kind { Plain, ServiceFailure, ReconnectBufferFailure };
  Kind kind = Kind::Plain;
  std::string message;
  bool text_persisted = false;

  static SessionError plain(std::string text) { return {Kind::Plain, std::move(text), false}; }
};
inline constexpr std::string_view kServiceFailureText = "recognition service unavailable";
// Nothing: the feed ended and every stream was accounted for.
using SessionResult = std::optional<SessionError>;

inline constexpr std::string_view kTransportWithdrawn =
    "STT transport ended before buffered startup audio was acknowledged";
inline constexpr std::string_view kPersistenceFailed = "transcript control or persistence failed";
inline constexpr std::string_view kUnacknowledgedStream = "previous STT stream closed without a persistence ACK";
inline constexpr std::string_view kProviderEndedUnexpectedly = "STT provider session ended unexpectedly";
inline constexpr std::string_view kTransportBeforeBind = "STT transport attached before meeting bind";
inline constexpr std::string_view kSnapshotNotRestored = "STT receipt snapshot could not be restored";
inline constexpr std::string_view kStartupNotReplayable = "STT startup audio cannot be replayed without a complete empty receipt";

// A stream's usage: its open time and the provider's cost of it.
struct UsageReport {
  std::string base_url;
  std::optional<std::string> app_secret;
  std::string speaker;
  std::uint64_t ts_ms = 0;
  double seconds = 0;
  double usd = 0;
};

// What the session needs of the rest of the program; the application's
// own set comes from app_session_services, tests build their own.
struct SessionServices {
  std::function<std::string()> backend_base_url;
  std::function<std::optional<std::string>()> app_secret;
  std::function<shell::Task<account::AccessTokenResult>()> access_token;
  std::function<Result<history::RecoveryJournalHandle>(const std::string& meeting_id)> open_journal;
  // Connects on the given strand (the session's own).
  std::function<shell::Task<net::WsConnectResult>(boost::asio::any_io_executor strand, std::string url,
                                                   std::vector<net::WsHeader> headers, std::chrono::steady_clock::duration limit)>
      connect;
  EventSink emit;
  // The capture-status reconnect notice of a channel.
  std::function<void(SttChannel, bool reconnecting)> reconnect_notice;
  // The capture's timeline origin (read only while a timeline is declared).
  std::function<std::optional<CaptureOrigin>()> capture_origin;
  // Attempt receipts: GET of a backend path, JSON body (status 400-599 an
  // error), within the time limit.
  std::function<shell::Task<Result<nlohmann::json>>(std::string url, std::chrono::milliseconds limit)> fetch_receipt;
  // Started detached after a stream that stayed open at least 1 s.
  std::function<void(UsageReport)> report_usage;
  // Back-off sleeps and the receipt budgets.
  meeting::TaskClock clock = meeting::steady_task_clock();
  // An open stream's time: its tickers (stall, idle, failsafe, keep-alive),
  // pacing waits and send limits, and the instants the stream keeps.
  meeting::TaskClock stream_clock = meeting::steady_task_clock();
  std::chrono::milliseconds drain_window{30'000};
  UnitRandom random = thread_unit_random();
  RandomBytes random_bytes = system_random_bytes();
  std::chrono::milliseconds connect_limit{10'000};
  std::chrono::milliseconds ready_limit{5'000};
};

SessionServices app_session_services(shell::App& app, std::shared_ptr<records::AppState> state);

struct SessionInputs {
  SttChannel channel = SttChannel::M;
  std::string language_hints;
  Receiver<audio::SttAudioItem> feed;
  // The sessions' activity mask (channel_activity.stt_ready).
  records::SharedChannelMask stt_ready;
  // The capture's transport and its meeting id (the starter's form): the
  // session buffers its audio until the transport is published.
  std::optional<audio::SttTransportReceiver> stt_transport;
  audio::MeetingIdCell meeting_id_cell;
  // The same as one wait, for callers without the capture's channel: the
  // meeting id once the relay is published, none when it was withdrawn.
  // Audio is buffered while it runs. Used when stt_transport is absent.
  std::function<shell::Task<std::optional<std::string>>()> await_relay_meeting;
};

// SONIOX_RESUME_PEAK, default 600, at most 32,767.
std::int16_t resume_peak_from_env();
std::int16_t clamp_resume_peak(std::uint64_t value);

// The channel's task: buffers the audio that arrives before the transport
// is published (`buffer_stt_startup_audio`), then runs the session with it.
// Runs on the strand it is spawned on; ends when the feed ends (nothing)
// or when a failure ends the session.
shell::Task<SessionResult> run_tone_shadow_session(SessionInputs inputs, SessionServices services);
shell::Task<SessionResult> buffer_stt_startup_audio(SessionInputs inputs, SessionServices services);

}  // namespace briva::transcription
