#pragma once
// What the session does once a stream has ended: warn about audio the
// provider never processed, account for unacknowledged attempts, drain a
// clean end, close, report the usage, and decide: reconnect after the
// back-off or at once, sleep, finish, or fail.
#include <optional>
#include <string>
#include <string_view>

#include "transcription/eos_drain.hpp"
#include "transcription/relay_stream.hpp"
#include "transcription/tone_shadow_session.hpp"

namespace briva::transcription {

struct ToneShadowSession;

enum class NextStep {
  Reconnect,          // after the back-off
  ReconnectAtOnce,    // a stalled attempt that produced transcript
  ReplayStartup,      // a stalled empty attempt: its startup audio again, at once
  Sleep,
  ConfirmThenFinish,  // the feed ended: confirm the attempts left, then finish or fail
  Failed,
};

struct StreamEndDecision {
  NextStep step = NextStep::Reconnect;
  std::optional<SessionError> error;  // Failed
};

inline constexpr std::string_view kDrainFailedPrefix = "Soniox persistence drain failed: ";

// The clean ends: "channel-idle", "pipeline-closed", "initial-token-stall".
bool is_clean_end(std::string_view reason);

// What the idle end may fall back on when its drain lost the
// acknowledgement: everything voiced was processed, the timeline stayed
// intact, and the journal is durable and has seen the capture-v2 timeline.
struct IdleFallback {
  bool processed_covers_voice = false;
  bool timeline_intact = false;
  bool journal_durable_v2 = false;
};

// After a failed drain.
StreamEndDecision decide_after_failed_drain(std::string_view reason, const DrainFailure& failure, const IdleFallback& fallback);

// After a drain that succeeded (`drained`), or for an end not drained.
StreamEndDecision decide_by_reason(std::string_view reason, std::optional<EosOutcome> drained, ReceiptVerdict verdict,
                                   bool tokens_seen, bool startup_record_overflowed);

// The usage of a stream open `open_for`: none below 1 s.
std::optional<UsageReport> stream_usage(std::chrono::nanoseconds open_for, std::string base_url, std::optional<std::string> app_secret,
                                        std::string speaker, std::int64_t unix_ms);

// The whole end of a stream; the socket is closed when it returns.
shell::Task<StreamEndDecision> end_stream(ToneShadowSession& session, RelayConnection& connection, RelayStream& stream,
                                          const std::string& reason);

}  // namespace briva::transcription
