/*
 * Asks the backend to clear the running meeting and then resets the local recovery journal to
 * match. clear_current_meeting drives it: it reads the bound meeting id, gets an access token,
 * runs the attempts one after another and hands the first good answer to reset_journal on a
 * blocking task. The backend has to come first, because the reset needs the content_cleared_at it
 * returns. An error from the reset therefore reaches the caller although the server has already
 * accepted the clear.
 */
#include "meeting/meeting_clear.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "account/blocking_task.hpp"
#include "account/access_token.hpp"
#include "account/backend_config.hpp"
#include "account/client_headers.hpp"
#include "base/json_shape.hpp"
#include "base/utf8_text.hpp"
#include "history/app_recovery_registry.hpp"
#include "history/recovery_journal.hpp"
#include "net/http_client.hpp"

namespace briva::meeting {

namespace {

using nlohmann::json;

constexpr int kAttempts = 3;
constexpr auto kAttemptTimeout = std::chrono::seconds(6);
constexpr std::size_t kErrorBodyChars = 200;

// One attempt's failure and whether another may follow.
struct AttemptFailure {
  std::string text;
  bool retry = false;
};

// Timeouts, rate limiting and server errors may pass with time; another status, such as 401 or
// 404, ends the attempts at once.
bool retried_status(long status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

// Checks transport, status, body, JSON and shape in that order. An unreadable answer under a
// success status is retried like a network error, so one command may post the same clear more than
// once.
Outcome<MeetingClearResponse, AttemptFailure> read_attempt(const net::HttpResult& sent) {
  if (!sent) return AttemptFailure{"network: " + sent.failure().text(), true};
  const auto& response = sent.value();
  if (!response.success()) {
    // A body that could not be read is left out, so the failure still carries its status.
    const std::string body = response.body_error ? std::string() : response.body;
    return AttemptFailure{fmt::format("HTTP {}: {}", response.status, first_scalars(utf8_lossy(body), kErrorBodyChars)),
                          retried_status(response.status)};
  }
  if (response.body_error) return AttemptFailure{"invalid clear response: " + *response.body_error, true};
  // The depth is checked on the raw text, so a deeply nested body is refused before a json value
  // is built from it.
  if (!json_depth_within(response.body)) return AttemptFailure{"invalid clear response: nested too deeply", true};
  json body;
  try {
    body = json::parse(response.body);
  } catch (const json::exception& e) {
    return AttemptFailure{std::string("invalid clear response: ") + e.what(), true};
  }
  auto parsed = parse_meeting_clear_response(body);
  if (!parsed) return AttemptFailure{"invalid clear response: " + parsed.error(), true};
  return parsed.value();
}

shell::Task<Outcome<MeetingClearResponse, AttemptFailure>> clear_attempt(const std::string& url, const std::string& token,
                                                                         std::uint32_t duration_sec) {
  auto request = net::http_request(net::HttpMethod::Post, url);
  // The limit is per attempt: three that time out, with the default waits of 300 and 600 ms, take
  // about 18.9 s.
  request.with_timeout(std::chrono::duration_cast<std::chrono::milliseconds>(kAttemptTimeout));
  request.with_bearer_auth(token);
  request.set_json_request_body(json{{"duration_sec", duration_sec}});
  account::apply_client_headers(request);
  auto http = net::http_client();
  auto sent = co_await http->send(std::move(request));
  co_return read_attempt(sent);
}

Status reset_journal(shell::App& app, const std::string& meeting_id, const MeetingClearResponse& answer) {
  auto journal = history::open_journal_for_signed_in_user(app, meeting_id);
  if (!journal) return err(journal.error());
  auto locked = journal.value()->lock();
  return history::journal_reset_after_clear(*locked, answer.content_cleared_at);
}

}  // namespace

Result<MeetingClearResponse> parse_meeting_clear_response(const json& body) {
  if (!body.is_object()) return err("expected an object");
  const auto duration = body.find("duration_sec");
  if (duration == body.end()) return err("missing field `duration_sec`");
  // The parser stores non-negative integers as unsigned, but a json value built in code may hold
  // one as signed; both pass. -1 and 60.0 are refused.
  if (!duration->is_number_unsigned() && !(duration->is_number_integer() && duration->get<std::int64_t>() >= 0))
    return err("invalid type for `duration_sec`");
  const auto seconds = duration->get<std::uint64_t>();
  // Compared at 64 bits before narrowing, since 4294967296 would otherwise turn into 0.
  if (seconds > std::numeric_limits<std::uint32_t>::max()) return err("invalid value for `duration_sec`");
  MeetingClearResponse answer{static_cast<std::uint32_t>(seconds), std::nullopt};
  if (const auto cleared = body.find("content_cleared_at"); cleared != body.end() && !cleared->is_null()) {
    if (!cleared->is_string()) return err("invalid type for `content_cleared_at`");
    answer.content_cleared_at = cleared->get<std::string>();
  }
  return answer;
}

shell::Task<records::JsonResult> clear_current_meeting(records::CommandContext ctx, std::shared_ptr<records::AppState> state,
                                                       std::uint32_t duration_sec) {
  auto app = ctx.app;
  // The id is copied and the lock released within this statement, so the state is not locked
  // across the waits below.
  const auto meeting_id = state->lock()->current_meeting_id;
  if (!meeting_id) co_return err("active meeting is unavailable");
  auto token = co_await account::ensure_access_token(*app);
  if (!token) co_return err(account::token_error_message(token.failure()));
  const std::string url = account::backend_url(account::backend_base_url(), "/api/meetings/" + *meeting_id + "/clear");
  const std::uint32_t sent_duration = std::min(duration_sec, kMaxClearDurationSec);
  auto managed = app->try_state<MeetingClearTiming>();
  const MeetingClearTiming timing = managed ? *managed : MeetingClearTiming{};

  std::optional<MeetingClearResponse> answer;
  std::string failure;
  for (int attempt = 0; attempt < kAttempts && !answer; ++attempt) {
    if (attempt > 0) {
      // No wait before the first attempt, 300 ms before the second, 600 ms before the third.
      auto waiting = timing.sleep(std::chrono::milliseconds(300 * attempt));
      co_await std::move(waiting);
    }
    auto trying = clear_attempt(url, token.value(), sent_duration);
    auto outcome = co_await std::move(trying);
    if (outcome) {
      answer = outcome.value();
      break;
    }
    // Overwritten by each failed attempt, so the caller is told why the last one failed.
    failure = outcome.failure().text;
    if (!outcome.failure().retry) break;
  }
  if (!answer) co_return err(failure);

  auto reset = [app, meeting = *meeting_id, cleared = *answer] { return reset_journal(*app, meeting, cleared); };
  auto was_reset = co_await account::blocking_result(*app, std::move(reset));
  // The fixed text replaces the journal's own error. The clear on the backend stands, as nothing
  // here undoes it.
  if (!was_reset) co_return err(std::string(kClearJournalFailedText));
  co_return records::Json(answer->duration_sec);
}

}  // namespace briva::meeting
