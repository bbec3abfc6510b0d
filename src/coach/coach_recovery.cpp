/*
 * Polls the status record of a request until it gives a verdict. Each round checks cancellation
 * and the deadline, sends one GET and reads the record; a transport error or a pending record
 * leads to a pause and another round, while other answers end the loop. Both the GET and the pause
 * are raced against the cancel signal. The outcome tells the caller to deliver the answer, to post
 * again or to stop.
 */
#include "coach/coach_recovery.hpp"

#include "account/backend_config.hpp"
#include "account/coach_headers.hpp"
#include "base/json_record.hpp"
#include "base/json_repeated_keys.hpp"
#include "coach/cancel_race.hpp"
#include "coach/coach_event.hpp"
#include "coach/coach_exchange.hpp"
#include "logging/log.hpp"

namespace briva::coach {

namespace {

using Kind = CoachRecoveryOutcome::Kind;

// A status record carries at most the whole answer.
constexpr std::size_t kStatusBodyLimit = 64 * 1024 * 1024;

CoachRecoveryOutcome outcome(Kind kind, std::string_view message, log::Level level = log::Level::Warn) {
  log::emit(level, kTarget, std::string(message));
  return CoachRecoveryOutcome{kind, {}};
}

// Returns a bool because unless_cancelled puts the operation's result into an optional, which
// cannot hold void.
shell::Task<bool> pause(std::shared_ptr<CoachClock> clock, Duration duration) {
  co_await clock->sleep_for(duration);
  co_return true;
}

}  // namespace

std::optional<CoachRequestStatus> parse_coach_request_status(std::string_view text) {
  auto parsed = parse_json_noting_repeats(text);
  if (!parsed) return std::nullopt;
  const auto& value = parsed->value;
  auto fields = record_fields<3>(value, {"status", "response", "context"});
  if (!fields) return std::nullopt;
  const auto [status, response, context] = *fields;
  // The path under which a repeated key is looked up: "/context" when the record is an object,
  // "/2" when it is an array, where the receipt is the third element.
  const std::string context_key = value.is_object() ? "context" : "2";
  if (!status || !status->is_string()) return std::nullopt;
  CoachRequestStatus record{status->get<std::string>(), std::nullopt, std::nullopt};
  // Null counts the same as a missing field, but a value of another type refuses the whole record.
  if (response && !response->is_null()) {
    if (!response->is_string()) return std::nullopt;
    record.response = response->get<std::string>();
  }
  if (context && !context->is_null()) {
    if (parsed->objects_with_repeated_keys.contains("/" + context_key)) return std::nullopt;
    record.context = account::read_coach_context_receipt(*context);
    if (!record.context) return std::nullopt;
  }
  return record;
}

shell::Task<CoachRecoveryOutcome> recover_coach_stream(CoachRecoveryInput input, CancelReceiver cancel, std::shared_ptr<CoachClock> clock,
                                                       CoachTimings timings) {
  const auto url = account::backend_url(input.base_url, "/api/coach/requests/" + input.client_request_id);
  auto deadline = clock->now() + timings.recovery_window;
  // The earlier end wins: with 3 s left of the outer deadline and a window of 8 s, polling stops
  // after 3 s.
  if (input.outer_deadline && *input.outer_deadline < deadline) deadline = *input.outer_deadline;

  for (;;) {
    if (cancel.fired()) co_return CoachRecoveryOutcome{Kind::Cancelled, {}};
    const auto now = clock->now();
    if (now >= deadline) co_return outcome(Kind::Failed, "coach_recovery outcome=timeout");

    auto request = net::http_request(net::HttpMethod::Get, url);
    // With 400 ms left and a poll limit of 1 s the time-out is 400 ms. It cannot be cut to zero by
    // the deadline, since `now` is before it and time_left rounds up.
    request.with_timeout(std::min(time_left(now, deadline), timings.status_poll));
    account::add_coach_auth_headers(request, input.access_token, input.client_session_id);
    auto polling = exchange(input.http, std::move(request), cancel, kStatusBodyLimit);
    auto polled = co_await std::move(polling);
    if (!polled) co_return CoachRecoveryOutcome{Kind::Cancelled, {}};

    bool poll_again = false;
    // Two layers: the outer optional was empty on cancellation, the inner outcome holds a
    // transport failure, which is worth another poll.
    if (!*polled) {
      log::warn(kTarget, "coach_recovery outcome=status_transport_error");
      poll_again = true;
    } else {
      const auto& answer = polled->value();
      // A 404 permits a new post only for a legacy request that was not resent yet. This is what
      // keeps the caller from posting over and over.
      if (answer.status == 404) {
        if (input.full_context || input.resent) co_return outcome(Kind::Failed, "coach_recovery outcome=failed");
        co_return outcome(Kind::RetryPost, "coach_recovery outcome=retry_post", log::Level::Info);
      }
      if (answer.status < 200 || answer.status > 299) {
        log::warn(kTarget, "coach_recovery outcome=backend_status", {{"status", static_cast<std::int64_t>(answer.status)}});
        co_return CoachRecoveryOutcome{Kind::Failed, {}};
      }
      // A body that broke off or passed the limit is treated like a malformed record and ends the
      // recovery; it is not polled again.
      auto record = answer.body ? parse_coach_request_status(*answer.body) : std::nullopt;
      if (!record) co_return outcome(Kind::Failed, "coach_recovery outcome=invalid_status_response");
      if (record->status == "failed") co_return outcome(Kind::Failed, "coach_recovery outcome=failed");
      if (record->status == "completed") {
        // A full-context answer also needs a receipt that proves the full contract; without it the
        // text is withheld even though the request completed.
        const bool usable = record->response && (!input.full_context || (record->context && account::is_full_v1_context(*record->context)));
        if (!usable) co_return outcome(Kind::Failed, "coach_recovery outcome=completed_without_response");
        log::info(kTarget, "coach_recovery outcome=completed");
        co_return CoachRecoveryOutcome{Kind::Completed, std::move(*record->response)};
      }
      if (record->status != "pending") co_return outcome(Kind::Failed, "coach_recovery outcome=unknown_status");
      poll_again = true;
    }

    if (poll_again) {
      const auto after = clock->now();
      // The clock is read again because the poll took time. The check keeps the pause from being
      // negative, and the minimum keeps it inside the window: with 100 ms left it lasts 100 ms,
      // not 300.
      if (after >= deadline) co_return outcome(Kind::Failed, "coach_recovery outcome=timeout");
      const Duration wait = std::min<Duration>(deadline - after, timings.poll_pause);
      auto sleeping = unless_cancelled(cancel, pause(clock, wait));
      auto slept = co_await std::move(sleeping);
      if (!slept) co_return CoachRecoveryOutcome{Kind::Cancelled, {}};
    }
  }
}

}  // namespace briva::coach
