#pragma once
// Finding out what became of a coach request whose answer was lost: the
// backend's status record of the request is polled for a few seconds.
#include <memory>
#include <optional>
#include <string>

#include "account/ask_contract.hpp"
#include "base/cancel_signal.hpp"
#include "coach/coach_clock.hpp"
#include "net/http_client.hpp"

namespace briva::coach {

struct CoachRecoveryOutcome {
  enum class Kind { Completed, RetryPost, Cancelled, Failed };
  Kind kind = Kind::Failed;
  std::string answer;  // Completed only
};

struct CoachRecoveryInput {
  std::shared_ptr<net::HttpClient> http;
  std::string base_url;
  std::string client_request_id;
  std::string access_token;
  std::string client_session_id;
  std::optional<Instant> outer_deadline;
  bool resent = false;
  bool full_context = false;
};

// The status record: {status, response?, context?} or the same three as an array.
struct CoachRequestStatus {
  std::string status;
  std::optional<std::string> response;
  std::optional<account::CoachContextReceipt> context;
};
// Nothing when the text is not such a record (a receipt with a key given
// twice included).
std::optional<CoachRequestStatus> parse_coach_request_status(std::string_view text);

// GET <base>/api/coach/requests/<id> until the answer is known, the window
// (timings.recovery_window or the earlier outer deadline) closes, or the
// request is cancelled. Logs each outcome except a cancellation.
shell::Task<CoachRecoveryOutcome> recover_coach_stream(CoachRecoveryInput input, CancelReceiver cancel, std::shared_ptr<CoachClock> clock,
                                                       CoachTimings timings);

}  // namespace briva::coach
