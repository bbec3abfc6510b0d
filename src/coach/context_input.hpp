#pragma once
// The context input of a full-context coach request: a transcript too large
// to post at once is uploaded beforehand in byte-range parts, one at a time,
// sealed, and then named by the request's `context_ref`.
#include <cstddef>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/cancel_signal.hpp"
#include "coach/coach_clock.hpp"
#include "net/http_client.hpp"

namespace briva::coach {

inline constexpr std::size_t kContextPartBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxContextParts = 64;
inline constexpr std::size_t kMaxFullContextTranscript = 64 * 1024 * 1024;

// Where an upload goes and with which credentials.
struct ContextInputTarget {
  std::shared_ptr<net::HttpClient> http;
  std::string base_url;
  std::string access_token;
  std::string client_session_id;
};

struct ContextUpload {
  enum class Kind {
    Uploaded,       // context_ref names the sealed input
    NotStarted,     // a field was missing or too large: nothing was sent
    Failed,         // a part or the seal failed; the input was discarded
    Cancelled,      // cancelled during a part or the seal; the input was discarded
  };
  Kind kind = Kind::Failed;
  std::string context_ref;
};

// Uploads the transcript of `body` (its client_request_id, meeting_id,
// button and transcript strings) in parts of `part_bytes` before `deadline`.
// `body` must outlive the wait.
shell::Task<ContextUpload> upload_coach_context_input(const nlohmann::json& body, ContextInputTarget target, Instant deadline, CancelReceiver cancel,
                                                      std::shared_ptr<CoachClock> clock, CoachTimings timings,
                                                      std::size_t part_bytes = kContextPartBytes);

// DELETE <input>?meeting_id=…, bounded by the time left to `deadline` and
// by timings.discard; nothing is sent when no time is left. The outcome is
// of no interest and the wait is not raced.
shell::Task<void> discard_coach_context_input(ContextInputTarget target, std::string client_request_id, std::string meeting_id,
                                              Instant deadline, std::shared_ptr<CoachClock> clock, CoachTimings timings);

// <base>/api/coach/context-input/<client request id>
std::string context_input_url(const std::string& base_url, const std::string& client_request_id);

}  // namespace briva::coach
