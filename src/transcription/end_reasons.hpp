#pragma once
// Why a relay stream ended, the labels the recovery log gives those
// reasons, and the small arithmetic of reconnecting: back-off, its jitter
// and the tuning numbers read from the environment.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "transcription/stt_channel.hpp"

namespace briva::transcription {

namespace end_reason {
inline constexpr std::string_view kFinished = "finished";
inline constexpr std::string_view kSonioxError = "soniox-error";
inline constexpr std::string_view kTerminalSonioxError = "terminal-soniox-error";
inline constexpr std::string_view kPersistError = "persist-error";
inline constexpr std::string_view kRecvErr = "recv-err";
inline constexpr std::string_view kServerClose = "server-close";
inline constexpr std::string_view kAuthorizationError = "authorization-error";
inline constexpr std::string_view kSendErr = "send-err";
inline constexpr std::string_view kPingErr = "ping-err";
inline constexpr std::string_view kChannelIdle = "channel-idle";
inline constexpr std::string_view kInitialTokenStall = "initial-token-stall";
inline constexpr std::string_view kPipelineClosed = "pipeline-closed";
inline constexpr std::string_view kConnectError = "connect-error";
inline constexpr std::string_view kConnectTimeout = "connect-timeout";
inline constexpr std::string_view kReadyTimeout = "ready-timeout";
}  // namespace end_reason

// The recovery log's label of a reason; "unknown" for any other text.
std::string_view failure_reason_label(std::string_view reason);
// INFO "stt_recovery reason={label}" with `speaker`.
void log_failure_reason(SttChannel channel, std::string_view reason);

// "send-err", "recv-err", "ping-err", "server-close" and "soniox-error".
bool is_transport_failure(std::string_view reason);

// A send or ping that failed after a frame already ended the stream: the
// later failure wins over "finished" and over a transport failure.
std::string override_end_reason(std::string_view recorded, std::string_view later);

// INFO "stt_recovery_phase phase={} elapsed_ms={}" with `speaker`;
// phases "auth", "connect", "ready", "close", "journal".
void log_recovery_phase(SttChannel channel, std::string_view phase, std::chrono::nanoseconds elapsed);

inline constexpr std::chrono::milliseconds kInitialBackoff{500};
inline constexpr std::chrono::milliseconds kMaxBackoff{15'000};

// Twice the back-off, at most 15 s.
std::chrono::nanoseconds next_backoff(std::chrono::nanoseconds backoff);
// Uniform in [0, 1) with 52-bit resolution.
using UnitRandom = std::function<double()>;
UnitRandom thread_unit_random();
// min(backoff, 15 s) × (0.5 + 0.5 u).
std::chrono::nanoseconds jittered_backoff(std::chrono::nanoseconds backoff, const UnitRandom& random);

// The text as an unsigned 64-bit number: white space trimmed, an optional
// leading "+"; anything else (a sign alone, "-", other characters, out of
// range) is none.
std::optional<std::uint64_t> parse_env_u64(std::string_view text);
// The variable's value read that way, else the default (also when unset
// or not valid UTF-8).
std::uint64_t env_u64_or(std::string_view name, std::uint64_t fallback);

}  // namespace briva::transcription
