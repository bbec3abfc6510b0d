#pragma once
// What travels on the relay socket: the client's audio message, and the
// reading of the relay's result frames into transcript delta events and
// the pending-tail state that drives the failsafe finalize.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/pcm_frame.hpp"
#include "transcription/stt_channel.hpp"

namespace briva::transcription {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

inline constexpr std::string_view kTranscriptDeltaEvent = "tone-transcript-delta";
inline constexpr std::string_view kFinalizeMessage = "finalize";

// Sends an event to every window; a failure is ignored.
using EventSink = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// The capture's start instant and recording offset, read from AppState.
struct CaptureOrigin {
  Instant capture_started_at;
  std::uint64_t recording_offset_ms = 0;
};

// recording_offset_ms + (captured_at − start) in whole ms, saturating; a
// frame captured before the start counts as 0 ms after it.
std::uint64_t capture_offset_ms(const CaptureOrigin& origin, Instant captured_at);
// With an origin: the offset as 8 bytes little-endian, then the PCM;
// without one, the PCM alone.
std::vector<std::uint8_t> build_audio_message(const audio::PcmFrame& frame, const std::optional<CaptureOrigin>& origin);
// The origin under the AppState lock, only when the relay declared a timeline.
std::optional<CaptureOrigin> capture_timeline_origin(bool timeline_declared, records::AppState& state);

// 1002 and 1003 never; 1008 only with the reason "stt channel already
// active"; every other code yes.
bool relay_close_is_retryable(std::uint16_t code, std::string_view reason);

// For a "soniox" frame: whether it holds a word (a non-empty text other
// than "<fin>" and "<end>") not marked final. None for other frames.
std::optional<bool> frame_tail_open(const nlohmann::json& frame);
// False only for a "soniox" frame off the capture-v2 timeline, without a
// string `stream_id` or without `content_cleared_at`.
bool frame_keeps_capture_timeline(const nlohmann::json& frame);

// SipHash-1-3, 64-bit, zero key, over each word's UTF-8 bytes and 0x1F.
std::uint64_t tail_fingerprint(const nlohmann::json& tokens);
// SipHash with the given rounds and output size (8 or 16 bytes) over `data`.
std::vector<std::uint8_t> siphash(const unsigned char key[16], std::string_view data, int c_rounds, int d_rounds,
                                  std::size_t size);

// The pending-tail tracking of one stream.
struct TailState {
  bool finalize_in_flight = false;
  bool tail_pending = false;
  bool tail_warned = false;
  std::optional<Instant> tail_since;
  Instant tail_changed_at{};
  std::optional<std::uint64_t> tail_fingerprint;
};

enum class ProviderFrameOutcome { Continue, Finished, RetryableError, TerminalError, PersistError };

struct ProviderFrameContext {
  SttChannel channel = SttChannel::M;
  std::uint64_t session_seq = 0;
  Instant now{};
  std::int64_t unix_ms = 0;  // wall clock of the emit
  const EventSink* emit = nullptr;
};

// Emits the delta event of a "soniox", "finished" or "error" frame,
// updates the tail and says how the frame ends the stream, if at all.
ProviderFrameOutcome handle_provider_message(const nlohmann::json& frame, const ProviderFrameContext& context, TailState& tail);

// "limit_exceeded" … by `error_type`, else 408, 413, 429, 500, 502, 503
// and 504 by `error_code`: retryable; everything else terminal.
ProviderFrameOutcome classify_provider_error(const nlohmann::json& frame);

// The delta payloads (sorted keys); `client_emit_unix_ms` only on tokens.
nlohmann::json token_delta(const nlohmann::json& frame, SttChannel channel, std::uint64_t session_seq, std::int64_t unix_ms);
nlohmann::json finished_delta(const nlohmann::json& frame, SttChannel channel, std::uint64_t session_seq);
nlohmann::json error_delta(const nlohmann::json& frame, SttChannel channel, std::uint64_t session_seq);

// The end reason of an outcome; none for Continue.
std::optional<std::string_view> outcome_end_reason(ProviderFrameOutcome outcome);

// Wall-clock Unix milliseconds, 0 before 1970.
std::int64_t unix_now_ms();

}  // namespace briva::transcription
