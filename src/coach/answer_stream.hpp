#pragma once
// Reading the coach answer's event stream: events are forwarded on the
// request's channel as each read completes them, and the end decides how
// the request finishes.
#include <memory>
#include <string>

#include "base/cancel_signal.hpp"
#include "coach/coach_clock.hpp"
#include "coach/coach_event.hpp"
#include "coach/sse_reader.hpp"
#include "net/http_body_stream.hpp"

namespace briva::coach {

struct AnswerEnd {
  enum class Kind {
    Done,       // the answer is complete
    Failed,     // ended with `code`; its error event was sent
    Recover,    // lost before the first chunk: the status is to be polled
    Cancelled,  // no event
  };
  Kind kind = Kind::Done;
  std::string code;
};

struct AnswerTiming {
  Instant start;             // when the request was built
  Duration response_headers; // start to the response head
};

shell::Task<AnswerEnd> read_coach_answer(std::shared_ptr<net::HttpBodyStream> body, CoachEventSink sink, CancelReceiver cancel,
                                         std::shared_ptr<CoachClock> clock, AnswerTiming timing,
                                         std::size_t max_pending_event = kMaxPendingEventBytes);

}  // namespace briva::coach
