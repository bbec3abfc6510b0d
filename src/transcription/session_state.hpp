#pragma once
// The session record shared by the session loop, the opening of a stream
// and the streaming loop.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "transcription/audio_buffer.hpp"
#include "transcription/relay_connection.hpp"
#include "transcription/relay_readiness.hpp"
#include "transcription/relay_stream.hpp"
#include "transcription/tone_shadow_session.hpp"

namespace briva::transcription {

struct ToneShadowSession {
  SessionInputs inputs;
  SessionServices services;
  boost::asio::any_io_executor strand;

  // Derived at start.
  std::string meeting_id;
  history::RecoveryJournalHandle journal;
  std::string relay_url_base;
  std::optional<std::string> app_secret;
  std::int16_t resume_peak = 600;
  std::string generation_id;
  std::chrono::milliseconds failsafe{4'000};

  // Kept across streams.
  SessionProgress progress;
  std::uint64_t session_seq = 0;
  std::string attempt_id;
  std::vector<audio::PcmFrame> prestream_frames;
  AudioBuffer pending_audio;
  // Replayed pre-stream frames still at the front of pending_audio.
  std::size_t replayed_remaining = 0;
  bool final_reconnect_used = false;
  bool feed_ended = false;
  bool sleeping = false;
  std::optional<std::string> replay_of;
  std::vector<std::string> unconfirmed_attempts;
  bool unconfirmed_stream = false;
  bool relay_open_logged = false;
  bool credentials_withheld_logged = false;

  std::string speaker() const { return std::string(channel_letter(inputs.channel)); }
  std::uint64_t since_start_ms() const;
  bool unconfirmed() const { return unconfirmed_stream || !unconfirmed_attempts.empty(); }
  // The frame queue ended or lost its sender: the capture stopped.
  bool capture_stopped() const { return feed_ended || inputs.feed.senders_gone(); }
};

// The next item: pending_audio first (from the backlog), then the feed;
// no item once it ended.
struct NextItem {
  std::optional<audio::SttAudioItem> item;
  bool from_backlog = false;
};
shell::Task<NextItem> next_audio_item(ToneShadowSession& session);

struct OpenedStream {
  std::unique_ptr<RelayConnection> connection;
  Readiness readiness;
  Instant opened_at{};
};
struct OpenOutcome {
  enum class Kind { Connected, Retry, Fatal };
  Kind kind = Kind::Retry;
  std::optional<OpenedStream> opened;
  std::optional<SessionError> error;  // Fatal
};
shell::Task<OpenOutcome> open_stream(ToneShadowSession& session);

// The connected stream's state for the loop, set up as a stream connects.
std::unique_ptr<RelayStream> connect_stream(ToneShadowSession& session, const OpenedStream& opened);

struct LoopEnd {
  std::string reason;                   // when the stream ended
  std::optional<SessionError> error;    // when the session ends
};
shell::Task<LoopEnd> stream_loop(ToneShadowSession& session, RelayConnection& connection, RelayStream& stream,
                                 std::optional<net::WsIncoming> first_message);

}  // namespace briva::transcription
