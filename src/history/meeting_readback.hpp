#pragma once
// Reading a meeting back from the backend and checking what it says: the
// requests' authorisation, the GET of a meeting or its recovery resource,
// the clear revision it reports, and whether a finish shows in its times.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "history/rfc3339_instant.hpp"
#include "net/http_client.hpp"
#include "net/http_request.hpp"
#include "platform/shell/async.hpp"

namespace briva::history {

// The shared client and the account session's bearer token.
struct BackendContext {
  std::shared_ptr<net::HttpClient> http;
  std::string access_token;
};

// "Authorization: Bearer {token}" (sensitive) and the client headers.
net::HttpRequest& authorized_backend_get(net::HttpRequest& request, const std::string& access_token);

// The answer as JSON, or the body's or the parser's error.
Result<nlohmann::json> read_json_answer(const net::HttpResponse& response);

// GET `url`: the JSON answer, nothing for 404, "HTTP {}: meeting readback
// failed" for another non-2xx status, or the transport or JSON error.
shell::Task<Result<std::optional<nlohmann::json>>> fetch_meeting_state(const BackendContext& context, std::string url);

// `content_cleared_at`: none when missing or null, the text for a string,
// else "server clear revision unavailable".
Result<std::optional<std::string>> read_content_cleared_at(const nlohmann::json& record);

// Whole seconds from `started_at` to `ended_at`, never below 0; nothing
// when either is missing or not RFC 3339. With `exact` both times are cut
// to milliseconds and the difference floored; otherwise the whole-second
// times are subtracted.
std::optional<std::uint64_t> meeting_duration_from_timestamps(const nlohmann::json& record, bool exact);

// The readback checks of a finished meeting: the expected end (when given)
// and the duration ("finished meeting end date unavailable", "finished
// meeting end date changed", "meeting duration not confirmed").
Status check_finished_end_date(const nlohmann::json& record, std::uint32_t expected_duration, bool exact,
                               const std::optional<Rfc3339Instant>& expected_end);

// The duration part of check_finished_end_date alone.
bool finished_duration_confirmed(const nlohmann::json& record, std::uint32_t expected_duration, bool exact);

// GET `url`; 404 confirms; a record must pass check_finished_end_date.
shell::Task<Status> confirm_meeting_finish(const BackendContext& context, std::string url, std::uint32_t expected_duration, bool exact,
                                           std::optional<Rfc3339Instant> expected_end);

// What the backend's clear revision means for a journal's.
enum class ClearRevisionCheck { InStep, ResetJournal };
// `content_cleared_at` must be a member holding a string or null ("server
// clear revision unavailable"); the journal's set and the backend's null is
// "server clear revision regressed"; any other difference resets the journal.
Result<ClearRevisionCheck> check_server_clear_revision(const nlohmann::json& preflight, const std::optional<std::string>& journal_revision);

}  // namespace briva::history
