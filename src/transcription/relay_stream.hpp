#pragma once
// One connected relay stream, as a state machine without waits: the
// streaming loop hands it what happened (a relay message, an audio item, a
// finished send, a ticker) together with the time, and it answers what to
// send or why the stream ends. Tests drive it on a manual clock.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/stt_audio_item.hpp"
#include "base/result.hpp"
#include "history/recovery_registry.hpp"
#include "transcription/audio_buffer.hpp"
#include "net/websocket_client.hpp"
#include "transcription/end_reasons.hpp"
#include "transcription/relay_frames.hpp"

namespace briva::transcription {

// Session fields a stream reads and changes.
struct SessionProgress {
  Instant started_at{};
  bool tokens_seen = false;
  bool reconnect_notice = false;
  bool first_voiced_logged = false;
  bool first_audio_logged = false;
  std::chrono::nanoseconds backoff = kInitialBackoff;
  // Until the session's first tokens: the frames sent, kept for a replay
  // after an initial-token stall, and the stall timer.
  StartupRecord startup_record;
  std::uint64_t replay_skip_bytes = 0;
  std::optional<Instant> stall_since;
  bool stall_recovered = false;
  bool stall_reported = false;

  // The first tokens of the session, or a stalled attempt that proved to
  // have produced some: the record and the stall timer are done with.
  void first_tokens_seen() {
    tokens_seen = true;
    startup_record.clear();
    stall_since.reset();
    reconnect_notice = false;
  }
};

inline constexpr std::chrono::seconds kInitialTokenStallLimit{5};

enum class ReceiptVerdict { None, NotPersisted, Persisted };

// What the readiness wait learned, and the stream's fixed settings.
struct StreamSetup {
  SttChannel channel = SttChannel::M;
  std::uint64_t session_seq = 0;
  std::string attempt_id;
  bool timeline_declared = false;
  bool timeline_frames_intact = false;
  bool receipts_enabled = false;
  std::chrono::milliseconds failsafe{4'000};
  std::int16_t resume_peak = 600;
  Instant connected_at{};
  // The socket's connect, before the readiness wait: the stream's usage counts from here.
  Instant opened_at{};
};

struct StreamDeps {
  history::RecoveryJournalHandle journal;
  EventSink emit;
  // The reconnect notice for the channel: true reconnecting, false recovered.
  std::function<void(bool)> reconnect_notice;
  std::function<std::int64_t()> unix_ms = unix_now_ms;
};

struct RelayStep {
  enum class Kind { Continue, End, Fail };
  Kind kind = Kind::Continue;
  std::string text;  // End: the reason; Fail: the error
  static RelayStep go_on() { return {}; }
  static RelayStep end(std::string_view reason) { return {Kind::End, std::string(reason)}; }
  static RelayStep fail(std::string error) { return {Kind::Fail, std::move(error)}; }
};

// How one send went, and the end reason of a frame handled meanwhile.
struct SendOutcome {
  Status sent;
  std::optional<std::string> frame_reason;
};

// Housekeeping's answer.
struct Housekeeping {
  enum class Kind { Nothing, End, SendFinalize };
  Kind kind = Kind::Nothing;
  std::string reason;
};

// The voiced rule: `voiced` when the model gave it, else level ≥ resume_peak.
bool frame_is_voiced(const audio::PcmFrame& frame, std::int16_t resume_peak);

class RelayStream {
 public:
  static constexpr std::chrono::seconds kKeepalivePeriod{15};
  static constexpr std::chrono::seconds kHousekeepingPeriod{1};
  static constexpr std::chrono::milliseconds kStallCheckPeriod{250};

  RelayStream(StreamSetup setup, SessionProgress& session, StreamDeps deps);

  const StreamSetup& setup() const { return setup_; }

  // One read of the socket: message, close, end or error.
  RelayStep handle_relay_frame(const net::WsIncoming& incoming, Instant now);

  // A watermark: answered at once when everything sent was processed,
  // else kept until a frame reports enough processed audio.
  void watermark(audio::SttWatermark watermark);

  // An audio frame taken for the stream: the message to send, or none for
  // a frame without PCM.
  std::optional<std::vector<std::uint8_t>> take_frame(const audio::PcmFrame& frame, Instant now,
                                                      const std::optional<CaptureOrigin>& origin);
  // After its send; an end reason when the stream ends. `queue_depth` is
  // what still waits in the feed.
  std::optional<std::string> frame_sent(const audio::PcmFrame& frame, const SendOutcome& outcome, Instant now,
                                        std::size_t queue_depth);

  // The 250 ms stall check: "initial-token-stall" once per session when no
  // tokens came 5 s after voiced audio; a second stall is only reported.
  std::optional<std::string> stall_check(Instant now);

  // After a sent frame: the deadline to wait for before the next one when
  // the frame was paced backlog (twice real time), else none.
  std::optional<Instant> pace(const audio::PcmFrame& frame, bool paced, Instant now);

  // A mute: true when a "finalize" is to be sent now.
  bool begin_mute_finalize(Instant now);
  // After a mute or failsafe finalize (or nothing sent): the end reason, if any.
  std::optional<std::string> finalize_sent(const std::optional<SendOutcome>& outcome, bool failsafe);
  // After a keepalive ping.
  std::optional<std::string> ping_sent(const SendOutcome& outcome);

  // The 1 s pass: idle end, stuck-tail warning, failsafe finalize.
  Housekeeping housekeeping(Instant now, bool audio_waiting);

  // Ticker deadlines (the first tick of each was consumed at connect).
  Instant next_keepalive() const { return next_keepalive_; }
  Instant next_housekeeping() const { return next_housekeeping_; }
  Instant next_stall_check() const { return next_stall_check_; }
  bool take_stall_tick(Instant now);
  // Moves the ticker past `now`, skipping missed ticks; true when it was due.
  bool take_keepalive_tick(Instant now);
  bool take_housekeeping_tick(Instant now);

  // Stream end: waiters are dropped unanswered.
  void drop_waiters() { watermark_waiters_.clear(); }

  std::uint64_t accepted_ms() const { return accepted_ms_; }
  std::uint64_t sent_ms() const { return sent_ms_; }
  std::uint64_t voice_sent_ms() const { return voice_sent_ms_; }
  std::uint64_t processed_ms() const { return processed_ms_; }
  bool timeline_frames_intact() const { return setup_.timeline_frames_intact; }
  bool tail_open() const { return tail_open_; }
  const TailState& tail() const { return tail_; }
  ReceiptVerdict receipt_verdict() const { return receipt_verdict_; }
  std::size_t waiting_watermarks() const { return watermark_waiters_.size(); }
  Instant opened_at() const { return setup_.opened_at; }
  // The drain keeps these two up to date after the loop.
  void raise_processed(std::uint64_t ms) { processed_ms_ = std::max(processed_ms_, ms); }
  void lose_timeline() { setup_.timeline_frames_intact = false; }
  const StreamDeps& deps() const { return deps_; }

 private:
  void answer_watermark_waiters();
  void record_startup_frame(const audio::PcmFrame& frame, Instant now);
  std::string speaker() const { return std::string(channel_letter(setup_.channel)); }
  std::uint64_t since_start_ms(Instant now) const;

  StreamSetup setup_;
  SessionProgress& session_;
  StreamDeps deps_;

  std::uint64_t accepted_ms_ = 0;
  std::uint64_t sent_ms_ = 0;
  std::uint64_t voice_sent_ms_ = 0;
  std::uint64_t processed_ms_ = 0;
  std::deque<std::pair<std::uint64_t, OneShotSender<std::monostate>>> watermark_waiters_;
  TailState tail_;
  bool tail_open_ = false;
  Instant last_voice_at_;
  Instant last_finalize_at_;
  Instant latency_logged_at_;
  ReceiptVerdict receipt_verdict_ = ReceiptVerdict::None;
  Instant next_keepalive_;
  Instant next_housekeeping_;
  Instant next_stall_check_;
  std::optional<Instant> pace_deadline_;
};

}  // namespace briva::transcription
