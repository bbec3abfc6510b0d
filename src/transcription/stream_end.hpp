#pragma once
// What the session does once a stream has ended: reconnect after the
// back-off, sleep, finish, or fail; and whether the stream leaves audio
// whose transcript the backend never acknowledged.
#include <string>
#include <string_view>

#include "transcription/relay_stream.hpp"

namespace briva::transcription {

struct SessionError;

enum class NextStep { Reconnect, Sleep, Finished, Failed };

struct StreamEndDecision {
  NextStep step = NextStep::Reconnect;
  std::string error;  // Failed: the text
  bool service_failure = false;
  bool text_persisted = false;
};

// The clean ends: "channel-idle", "pipeline-closed", "initial-token-stall".
bool is_clean_end(std::string_view reason);

// An unclean end (not "finished") of a stream that took audio and whose
// transcript the relay did not prove saved leaves the session unconfirmed.
bool leaves_stream_unconfirmed(std::string_view reason, std::uint64_t accepted_ms, ReceiptVerdict verdict);

// The decision by reason; `unconfirmed` is whether any stream of the
// session is still unacknowledged.
StreamEndDecision decide_stream_end(std::string_view reason, ReceiptVerdict verdict, bool unconfirmed);

}  // namespace briva::transcription
