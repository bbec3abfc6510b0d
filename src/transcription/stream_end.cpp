#include "transcription/stream_end.hpp"

#include "transcription/relay_readiness.hpp"
#include "transcription/tone_shadow_session.hpp"

namespace briva::transcription {

bool is_clean_end(std::string_view reason) {
  return reason == end_reason::kChannelIdle || reason == end_reason::kPipelineClosed || reason == end_reason::kInitialTokenStall;
}

bool leaves_stream_unconfirmed(std::string_view reason, std::uint64_t accepted_ms, ReceiptVerdict verdict) {
  return !is_clean_end(reason) && reason != end_reason::kFinished && accepted_ms > 0 && verdict != ReceiptVerdict::Persisted;
}

StreamEndDecision decide_stream_end(std::string_view reason, ReceiptVerdict verdict, bool unconfirmed) {
  auto failed = [](std::string_view text) { return StreamEndDecision{NextStep::Failed, std::string(text), false, false}; };
  if (reason == end_reason::kChannelIdle) return {NextStep::Sleep};
  if (reason == end_reason::kPersistError) return failed(kPersistenceFailed);
  if (reason == end_reason::kPipelineClosed) return unconfirmed ? failed(kUnacknowledgedStream) : StreamEndDecision{NextStep::Finished};
  if (reason == end_reason::kAuthorizationError) return failed(kTransportRejected);
  if (is_transport_failure(reason) || reason == end_reason::kFinished) return {NextStep::Reconnect};
  if (verdict == ReceiptVerdict::None) return failed(kProviderEndedUnexpectedly);
  return StreamEndDecision{NextStep::Failed, std::string(kServiceFailureText), true, verdict == ReceiptVerdict::Persisted};
}

}  // namespace briva::transcription
