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
#include "history/recovery_registry.hpp"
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
  // Waits until the capture's transport is the relay and its meeting is
  // known: the meeting id, or none when the transport was withdrawn.
  std::function<shell::Task<std::optional<std::string>>()> await_relay_meeting;
};

// SONIOX_RESUME_PEAK, default 600, at most 32,767.
std::int16_t resume_peak_from_env();
std::int16_t clamp_resume_peak(std::uint64_t value);

// Runs on the strand it is spawned on; ends when the feed ends (nothing)
// or when a failure ends the session.
shell::Task<SessionResult> run_tone_shadow_session(SessionInputs inputs, SessionServices services);

}  // namespace briva::transcription
