/*
 * Pulls body pieces one at a time, feeds them to an SSE reader and forwards the events that each
 * read completes, until an event, a lost body or a cancellation ends the loop. A body that ends
 * without a done or error event counts as lost, and whether a chunk was already forwarded decides
 * between recovery and a final failure. The Recover and Cancelled ends send no event, so after
 * Recover the caller can still deliver the whole answer.
 */
#include "coach/answer_stream.hpp"

#include "coach/cancel_race.hpp"
#include "logging/log.hpp"

namespace briva::coach {

namespace {

std::int64_t whole_ms(Duration duration) { return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count(); }

AnswerEnd failed(const CoachEventSink& sink, std::string_view code) {
  send_coach_event(sink, CoachEvent::error(code));
  return AnswerEnd{AnswerEnd::Kind::Failed, std::string(code)};
}

// Lost before the first chunk: recovery; after it: coach_stream_failed.
AnswerEnd lost(const CoachEventSink& sink, bool chunk_sent) {
  log::warn(kTarget, chunk_sent ? "coach_transport category=stream_after_first_chunk" : "coach_transport category=stream_before_first_chunk");
  if (!chunk_sent) return AnswerEnd{AnswerEnd::Kind::Recover, {}};
  return failed(sink, kStreamFailed);
}

// Takes the shared pointer by value, so the coroutine's frame keeps the body alive while a read is
// pending.
shell::Task<net::BodyPiece> next_piece(std::shared_ptr<net::HttpBodyStream> body) { co_return co_await body->next(); }

}  // namespace

shell::Task<AnswerEnd> read_coach_answer(std::shared_ptr<net::HttpBodyStream> body, CoachEventSink sink, CancelReceiver cancel,
                                         std::shared_ptr<CoachClock> clock, AnswerTiming timing, std::size_t max_pending_event) {
  SseReader reader(max_pending_event);
  bool chunk_sent = false;
  bool first_byte_seen = false;
  for (;;) {
    auto reading = unless_cancelled(cancel, next_piece(body));
    auto piece = co_await std::move(reading);
    if (!piece) co_return AnswerEnd{AnswerEnd::Kind::Cancelled, {}};
    if (piece->kind != net::BodyPiece::Kind::Data) co_return lost(sink, chunk_sent);

    if (!first_byte_seen) {
      first_byte_seen = true;
      log::info(kTarget, "coach_stream: timing",
                {{"t_response_headers_ms", whole_ms(timing.response_headers)}, {"t_first_byte_ms", whole_ms(clock->now() - timing.start)}});
    }
    auto feed = reader.feed(piece->bytes);
    // Looked at before the events, so those from the same feed are not forwarded. This ends the
    // request without recovery, even before the first chunk.
    if (feed.invalid_utf8) {
      log::warn(kTarget, "coach_transport category=invalid_sse_utf8");
      co_return failed(sink, kStreamFailed);
    }
    // Handled before the overflow check, so a chunk completed by the same feed already counts as
    // sent when an overflow has to choose between recovery and failure. Events behind a done or an
    // error are dropped by the return.
    for (auto& event : feed.events) {
      switch (event.kind) {
        case SseEvent::Kind::Chunk:
          chunk_sent = true;
          send_coach_event(sink, CoachEvent::chunk(std::move(event.text)));
          break;
        case SseEvent::Kind::Done:
          send_coach_event(sink, CoachEvent::done());
          co_return AnswerEnd{AnswerEnd::Kind::Done, {}};
        case SseEvent::Kind::Error:
          log::warn(kTarget, "coach_transport category=provider_failure");
          co_return failed(sink, kServiceUnavailable);
      }
    }
    // An event that never ends counts as a body broken off in this phase.
    if (feed.overflow) co_return lost(sink, chunk_sent);
  }
}

}  // namespace briva::coach
