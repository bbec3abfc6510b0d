/*
 * Turns the backend's answers about a meeting into decisions the recovery path can act on.
 * fetch_meeting_state gets a record by way of read_json_answer and keeps a 404 apart from errors.
 * check_server_clear_revision judges a record before the upload, while confirm_meeting_finish
 * fetches and judges one after it. Types are checked before members are used, so a missing or
 * malformed time or duration becomes an empty optional instead of an exception or a zero. The
 * functions share no state.
 */
#include "history/meeting_readback.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "account/client_headers.hpp"
#include "base/json_shape.hpp"
#include "history/recovery_state.hpp"

namespace briva::history {

namespace {

using nlohmann::json;

// Missing, not text and not parseable all come back empty, so callers treat the three alike.
std::optional<Rfc3339Instant> instant_member(const json& record, const char* name) {
  const auto it = record.find(name);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return parse_rfc3339(it->get_ref<const std::string&>());
}

// Accepts non-negative whole numbers only: 12 is taken, while -5, 12.5 and the text "12" give
// nothing. The signed branch covers values that were not stored as unsigned.
std::optional<std::uint64_t> duration_member(const json& record) {
  const auto it = record.find("duration_sec");
  if (it == record.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// Milliseconds since the epoch, the fraction cut.
std::int64_t whole_milliseconds(const Rfc3339Instant& at) { return at.unix_seconds * 1000 + at.nanoseconds / 1'000'000; }

}  // namespace

// Leaves the method alone, so post_upload uses it for its POST as well.
net::HttpRequest& authorized_backend_get(net::HttpRequest& request, const std::string& access_token) {
  request.with_bearer_auth(access_token);
  return account::apply_client_headers(request);
}

Result<json> read_json_answer(const net::HttpResponse& response) {
  auto text = net::read_http_response_text(response);
  if (!text) return err(text.error());
  // The parser recurses per level: a deep answer must not reach it.
  if (!json_depth_within(text.value())) return err("invalid JSON answer");
  // The last argument turns parse exceptions off; bad text comes back as a discarded value
  // instead.
  auto parsed = json::parse(text.value(), nullptr, false);
  if (parsed.is_discarded()) return err("invalid JSON answer");
  return parsed;
}

// The context is held by reference and must outlive the task; the URL is the coroutine's own copy.
shell::Task<Result<std::optional<json>>> fetch_meeting_state(const BackendContext& context, std::string url) {
  auto request = net::http_request(net::HttpMethod::Get, url);
  authorized_backend_get(request, context.access_token);
  auto sent = co_await context.http->send(std::move(request));
  if (!sent) co_return err(sent.failure().text());
  // A 404 is an answer, not a failure: callers test the result first and then the optional inside
  // it.
  if (sent->status == 404) co_return std::optional<json>();
  if (!sent->success()) co_return err(fmt::format("HTTP {}: meeting readback failed", sent->status));
  auto answer = read_json_answer(sent.value());
  if (!answer) co_return err(answer.error());
  co_return std::optional<json>(std::move(answer.value()));
}

// More lenient than check_server_clear_revision, which refuses a missing member that reads as none
// here.
Result<std::optional<std::string>> read_content_cleared_at(const json& record) {
  if (!record.is_object()) return std::optional<std::string>();
  const auto it = record.find("content_cleared_at");
  if (it == record.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return err("server clear revision unavailable");
  return std::optional<std::string>(it->get<std::string>());
}

std::optional<std::uint64_t> meeting_duration_from_timestamps(const json& record, bool exact) {
  if (!record.is_object()) return std::nullopt;
  const auto started = instant_member(record, "started_at");
  const auto ended = instant_member(record, "ended_at");
  if (!started || !ended) return std::nullopt;
  // From 10:00:00.900 to 10:00:05.100 is 4200 ms, so exact gives 4 seconds, while the whole-second
  // subtraction gives 5.
  if (exact) {
    const auto difference = whole_milliseconds(*ended) - whole_milliseconds(*started);
    return difference <= 0 ? 0 : static_cast<std::uint64_t>(difference / 1000);
  }
  const auto difference = ended->unix_seconds - started->unix_seconds;
  return difference <= 0 ? 0 : static_cast<std::uint64_t>(difference);
}

bool finished_duration_confirmed(const json& record, std::uint32_t expected_duration, bool exact) {
  if (!record.is_object() || record.value("status", json()) != "finished") return false;
  // With no duration to hold the backend to, the finished status is enough.
  if (expected_duration == 0) return true;
  const auto stored = duration_member(record);
  if (!stored) return false;
  // The target is capped, so a longer local duration cannot ask for more than the limit.
  const std::uint64_t target = std::min(expected_duration, kMaxRecoveryDurationSec);
  if (*stored >= target) return true;
  const auto span = meeting_duration_from_timestamps(record, exact);
  // A stored duration below the target still passes if it covers the span between the record's own
  // times. With 100 expected and 95 stored, a span of 90 passes and a span of 98 fails.
  return span && *stored >= std::min(*span, target);
}

Status check_finished_end_date(const json& record, std::uint32_t expected_duration, bool exact, const std::optional<Rfc3339Instant>& expected_end) {
  if (expected_end) {
    const auto ended = record.is_object() ? instant_member(record, "ended_at") : std::nullopt;
    if (!ended) return err("finished meeting end date unavailable");
    // Compares parsed instants rather than the text of the two times.
    if (*ended != *expected_end) return err("finished meeting end date changed");
  }
  if (!finished_duration_confirmed(record, expected_duration, exact)) return err("meeting duration not confirmed");
  return {};
}

shell::Task<Status> confirm_meeting_finish(const BackendContext& context, std::string url, std::uint32_t expected_duration, bool exact,
                                           std::optional<Rfc3339Instant> expected_end) {
  auto state = co_await fetch_meeting_state(context, std::move(url));
  if (!state) co_return err(state.error());
  if (!state.value()) co_return Status{};
  co_return check_finished_end_date(*state.value(), expected_duration, exact, expected_end);
}

Result<ClearRevisionCheck> check_server_clear_revision(const json& preflight, const std::optional<std::string>& journal_revision) {
  // For a non-object the iterator is only a placeholder; the next line returns before it could be
  // dereferenced.
  const auto it = preflight.is_object() ? preflight.find("content_cleared_at") : preflight.end();
  if (!preflight.is_object() || it == preflight.end() || !(it->is_string() || it->is_null())) return err("server clear revision unavailable");
  const std::optional<std::string> server = it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
  if (clear_revisions_equal(journal_revision, server)) return ClearRevisionCheck::InStep;
  // The two revisions differ by now. A journal with a revision against a null from the backend is
  // an error, since a clear cannot be undone; a new or different backend revision means that the
  // journal is behind.
  if (journal_revision && !server) return err("server clear revision regressed");
  return ClearRevisionCheck::ResetJournal;
}

}  // namespace briva::history
