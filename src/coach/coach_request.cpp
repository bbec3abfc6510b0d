/*
 * Runs one coach request from its registration to its final event. It puts a cancel signal into
 * the shared state, checks the arguments, builds the body and fetches the token; a full-context
 * request then has its contract checked and a large body uploaded. After that it posts, reads the
 * answer and turns to recovery when the answer was lost. A missing meeting, invalid input and
 * cancellation return their code without an event, while other failures also send an error event.
 * The state lock is held only for short copies and swaps, never across a co_await.
 */
#include "coach/coach_request.hpp"

#include <algorithm>

#include "account/ask_contract.hpp"
#include "account/backend_config.hpp"
#include "account/canonical_uuid.hpp"
#include "account/coach_headers.hpp"
#include "coach/answer_stream.hpp"
#include "coach/cancel_race.hpp"
#include "coach/coach_recovery.hpp"
#include "coach/context_input.hpp"
#include "coach/sse_reader.hpp"
#include "logging/log.hpp"

namespace briva::coach {

namespace {

// A refused request's body is read for its code only.
constexpr std::size_t kErrorBodyLimit = 1024 * 1024;
constexpr std::size_t kAnswerStreamLimit = 4 * kMaxPendingEventBytes;

Status fail(std::string_view code) { return err(std::string(code)); }

// For failures whose error event has not been sent yet. A Failed end of read_coach_answer has
// already sent its own, so that path uses fail() alone, or the page would get two.
Status fail_with_event(const CoachEventSink& sink, std::string_view code) {
  send_coach_event(sink, CoachEvent::error(code));
  return fail(code);
}

// Holds `services` by reference, so the caller must keep it alive until the task ends;
// run_coach_stream awaits the task in the frame that owns it.
shell::Task<Status> check_contract(const CoachServices& services, std::string token, std::string session) {
  co_return co_await account::fetch_coach_context_versions(services.http, services.base_url, std::move(token), std::move(session),
                                                           services.timings.contract_check);
}

bool names_full_v1(const std::optional<std::string>& value) {
  if (!value) return false;
  // Tab and printable ASCII only. Bytes from 0x80 up fail whether char is signed (negative, below
  // 0x20) or unsigned (above 0x7E).
  const bool visible = std::all_of(value->begin(), value->end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
  return visible && *value == account::kFullV1Contract;
}

}  // namespace

// ASCII letters, digits, '-' and '_', independent of the locale: "team_1" passes, "team 1" and the
// empty string do not.
bool is_valid_profile_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Missing optional values are written as null, false or an empty array instead of being left out,
// so the set of keys changes only with `full_context`. A malformed profile or diagnostic id
// becomes null and does not refuse the request.
nlohmann::json build_coach_request_body(const CoachStreamArgs& args, const std::string& meeting_id, const records::CaptureStatus& capture,
                                        bool full_context) {
  auto optional_text = [](const std::optional<std::string>& value) { return value ? nlohmann::json(*value) : nlohmann::json(nullptr); };
  nlohmann::json body = nlohmann::json::object();
  body["button"] = args.button;
  body["transcript"] = args.transcript;
  body["user_mode"] = args.user_mode;
  body["freeform_text"] = optional_text(args.freeform_text);
  body["stt_language_hints"] = args.stt_language_hints ? nlohmann::json(*args.stt_language_hints) : nlohmann::json::array();
  // Converting from the ordered form sorts every nested object's keys too.
  body["chat_history"] = args.chat_history ? nlohmann::json(*args.chat_history) : nlohmann::json::array();
  body["smart"] = args.smart.value_or(false);
  body["image_b64"] = optional_text(args.image_b64);
  body["meeting_id"] = meeting_id;
  body["profile_id"] = args.profile_id && is_valid_profile_id(*args.profile_id) ? nlohmann::json(*args.profile_id) : nlohmann::json(nullptr);
  body["diagnostic_session_id"] = args.diagnostic_session_id && account::is_canonical_uuid(*args.diagnostic_session_id)
                                      ? nlohmann::json(*args.diagnostic_session_id)
                                      : nlohmann::json(nullptr);
  body["client_request_id"] = args.client_request_id;
  // Braces holding only pairs that start with a string become a JSON object here, not an array of
  // arrays.
  body["capture_state"] = {{"running", capture.running}, {"mic_ok", capture.mic_ok}, {"loopback_ok", capture.loopback_ok}};
  body["latest_k_event_id"] = optional_text(args.latest_k_event_id);
  body["context_sequence"] = args.context_sequence ? nlohmann::json(*args.context_sequence) : nlohmann::json(nullptr);
  if (full_context) {
    body["context_contract"] = account::kFullV1Contract;
    body["context_complete"] = true;
  }
  return body;
}

// dump() throws on a string that is not valid UTF-8, so bad text in the arguments shows up here as
// nothing.
std::optional<std::string> serialize_coach_body(const nlohmann::json& body) {
  try {
    return body.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

shell::Task<Status> run_coach_stream(CoachServices services, CoachStreamArgs args, std::shared_ptr<records::AppState> state,
                                     std::string client_session_id, CoachEventSink sink) {
  // References into the by-value `services`, which lives in the coroutine's frame and so outlasts
  // each suspension below.
  const auto& clock = services.clock;
  const auto& timings = services.timings;

  // 1. Registered before any check: the request it replaces is cancelled
  // (its sender is dropped here, outside the lock), even when this one is
  // refused below.
  auto [cancel_sender, cancel] = make_cancel_signal();
  std::optional<records::ActiveCoachRequest> replaced;
  std::optional<std::string> meeting_id;
  {
    auto locked = state->lock();
    // The state now owns this request's sender, so the next request to pass here cancels this one
    // through the same exchange.
    replaced = std::exchange(locked->active_coach_request,
                             records::ActiveCoachRequest{args.client_request_id, std::make_shared<CancelSender>(std::move(cancel_sender))});
  }
  replaced.reset();

  // 2-6. The meeting, the ids and the mode.
  {
    auto locked = state->lock();
    meeting_id = locked->current_meeting_id;
  }
  if (!meeting_id) co_return fail(kMeetingRequired);
  if (!account::is_canonical_uuid(args.client_request_id)) co_return fail(kInvalidRequest);
  // Legacy means both fields are absent; full context needs the exact contract and true. A
  // half-set pair, such as a contract without context_complete, or a lone false, is neither and is
  // refused.
  const bool legacy = !args.context_contract && !args.context_complete;
  const bool full_context = args.context_contract == std::string(account::kFullV1Contract) && args.context_complete == true;
  if (!legacy && !full_context) co_return fail(kInvalidRequest);
  if (full_context && args.transcript.size() > kMaxFullContextTranscript) co_return fail(kInvalidRequest);

  // 7-9. The capture flags, the URL and the body.
  records::CaptureStatus capture;
  {
    auto locked = state->lock();
    capture = locked->capture_status;
  }
  const auto url = account::backend_url(services.base_url, full_context ? "/api/coach/full-context" : "/api/coach");
  auto body = build_coach_request_body(args, *meeting_id, capture, full_context);
  // The body has its own copy by now, so this large text is released before the long waits.
  // Nothing below may read args.transcript.
  args.transcript.clear();
  args.transcript.shrink_to_fit();
  // Taken before the token wait and not reset for a resend, so the logged times include the token,
  // the contract check, the upload and a lost first attempt.
  const auto start = clock->now();

  // 10. The token; this wait is not raced.
  auto getting_token = services.access_token();
  auto token = co_await std::move(getting_token);
  if (!token) {
    log::warn(kTarget, "coach: token unavailable", {{"error", account::token_error_message(token.failure())}});
    co_return fail_with_event(sink, kReauthenticate);
  }
  const std::string access_token = token.value();
  const ContextInputTarget target{services.http, services.base_url, access_token, client_session_id};

  // 11. Full context: the contract, then the context input when the body is large.
  std::optional<Instant> upload_deadline;
  // A failure is not acted on yet: for full context, a cancellation or a refused contract is
  // reported before an invalid body.
  auto text = serialize_coach_body(body);
  if (full_context) {
    auto checking = unless_cancelled(cancel, check_contract(services, access_token, client_session_id));
    auto checked = co_await std::move(checking);
    if (!checked) co_return fail(kCancelled);
    if (!*checked) co_return fail_with_event(sink, kContextNotStarted);
    if (!text) co_return fail(kInvalidRequest);
    // A body of exactly kMaxInlineBody bytes still goes inline. The serialized text is dropped
    // first, so it is not held beside `body` during the upload.
    if (text->size() > kMaxInlineBody) {
      text.reset();
      // One deadline shared by the upload, the discard, the post and its recovery; the contract
      // check before it does not use it up.
      const Instant deadline = clock->now() + timings.upload_window;
      auto uploading = upload_coach_context_input(body, target, deadline, cancel, clock, timings);
      auto uploaded = co_await std::move(uploading);
      switch (uploaded.kind) {
        case ContextUpload::Kind::Uploaded: break;
        case ContextUpload::Kind::Cancelled: co_return fail(kCancelled);
        case ContextUpload::Kind::NotStarted:
        case ContextUpload::Kind::Failed: co_return fail_with_event(sink, kServiceUnavailable);
      }
      // Emptying the transcript is what lets the body shrink to the limit checked below;
      // context_ref is added to name the uploaded context.
      body["transcript"] = "";
      body["context_ref"] = uploaded.context_ref;
      text = serialize_coach_body(body);
      // Stored before the discard, because the clock moves on during it. When the body is unusable
      // and the request was cancelled too, the service error wins and its event is sent.
      const bool unusable = !text || text->size() > kMaxBodyAfterUpload || clock->now() >= deadline;
      if (unusable || cancel.fired()) {
        // The context is already uploaded, so both ways out discard it first. The discard gets no
        // cancel signal and therefore still runs after a cancellation.
        auto discarding = discard_coach_context_input(target, args.client_request_id, *meeting_id, deadline, clock, timings);
        co_await std::move(discarding);
        co_return unusable ? fail_with_event(sink, kServiceUnavailable) : fail(kCancelled);
      }
      upload_deadline = deadline;
    }
  } else if (!text) {
    co_return fail(kInvalidRequest);
  }
  // Only `text` is needed from here on, so the JSON tree is freed before the answer is awaited.
  body = nullptr;

  // 12-14. Send (a legacy request at most twice), read the answer, recover.
  bool resent = false;
  // Only RetryPost leads to another round, and recovery returns it just for a legacy request not
  // yet resent, so the second post is the last.
  for (;;) {
    bool after_conflict = false;
    std::chrono::milliseconds limit = legacy ? timings.legacy_request : timings.full_context_request;
    // After an upload the post gets what remains of the window: with 660 s in all and 600 s used,
    // 60 s are left.
    if (upload_deadline) limit = time_left(clock->now(), *upload_deadline);

    std::optional<Outcome<net::StreamedResponse, net::HttpError>> sent;
    // The failure made here takes the same path as a real one. After an upload, recovery is given
    // the same passed deadline and ends without polling.
    if (limit.count() == 0) {
      // The deadline has passed: a zero time-out, which fails at once.
      sent.emplace(net::HttpError{net::HttpError::Kind::Timeout, "deadline passed", {}});
    } else {
      auto request = net::http_request(net::HttpMethod::Post, url);
      // Sent at most once per attempt: never again by the transport itself.
      request.with_timeout(limit).on_fresh_connection();
      // The whole answer stream, whose single events may reach the event reader's own bound.
      request.with_body_limit(kAnswerStreamLimit);
      account::add_coach_auth_headers(request, access_token, client_session_id);
      // The text is not moved from, because a resend posts it again.
      request.with_static_header("Content-Type", "application/json").with_body(*text);
      auto sending = unless_cancelled(cancel, services.http->open_stream(std::move(request)));
      sent = co_await std::move(sending);
      if (!sent) co_return fail(kCancelled);
    }

    // Past this point the request goes to recovery unless it ended.
    if (!*sent) {
      log::warn(kTarget, sent->failure().kind == net::HttpError::Kind::Connect ? "coach_transport category=connect"
                                                                                  : "coach_transport category=request_before_headers");
    } else {
      auto response = std::move(sent->value());
      const auto& head = response.head;
      if (head.success()) {
        // A success that does not name the contract is refused before any of its body is read, and
        // it does not go to recovery.
        if (full_context && !names_full_v1(head.header("x-assistant-context-contract"))) {
          log::warn(kTarget, "coach_transport category=context_contract_missing");
          co_return fail_with_event(sink, kServiceUnavailable);
        }
        const AnswerTiming timing{start, clock->now() - start};
        auto reading = read_coach_answer(response.body, sink, cancel, clock, timing);
        auto end = co_await std::move(reading);
        switch (end.kind) {
          case AnswerEnd::Kind::Done: co_return Status{};
          case AnswerEnd::Kind::Failed: co_return fail(end.code);
          case AnswerEnd::Kind::Cancelled: co_return fail(kCancelled);
          case AnswerEnd::Kind::Recover: break;
        }
      } else {
        // Not raced against the cancel signal. If the body cannot be read, the code comes from the
        // status alone, so a 402 then gives coach_limit.
        auto reading = response.body->read_to_end(kErrorBodyLimit);
        auto error_body = co_await std::move(reading);
        // A 409 to the resend is not reported as a refusal: the same client_request_id was posted
        // before, so recovery asks for its status. A 409 to the first post gets its coach code
        // below.
        if (head.status == 409 && resent) {
          after_conflict = true;
        } else {
          // Without the clamp the cast would wrap: 65936 would become 400 and read as an invalid
          // request, whereas 65535 gives coach_request_failed.
          const auto code = coach_error_code(static_cast<std::uint16_t>(std::clamp<long>(head.status, 0, 65535)), error_body.value_or(""));
          log::warn(kTarget, "coach_transport category=backend_status", {{"status", static_cast<std::int64_t>(head.status)}});
          co_return fail_with_event(sink, code);
        }
      }
    }

    CoachRecoveryInput input{services.http, services.base_url, args.client_request_id, access_token, client_session_id,
                             upload_deadline,  resent,          full_context};
    auto recovering = recover_coach_stream(std::move(input), cancel, clock, timings);
    auto outcome = co_await std::move(recovering);
    switch (outcome.kind) {
      // The recovered answer goes out as one chunk. No text can appear twice, since recovery is
      // reached only while no chunk has been sent.
      case CoachRecoveryOutcome::Kind::Completed:
        send_coach_event(sink, CoachEvent::chunk(std::move(outcome.answer)));
        send_coach_event(sink, CoachEvent::done());
        co_return Status{};
      case CoachRecoveryOutcome::Kind::Cancelled: co_return fail(kCancelled);
      case CoachRecoveryOutcome::Kind::RetryPost:
        if (!after_conflict) {
          resent = true;
          continue;
        }
        [[fallthrough]];
      case CoachRecoveryOutcome::Kind::Failed: co_return fail_with_event(sink, kServiceUnavailable);
    }
  }
}

}  // namespace briva::coach
