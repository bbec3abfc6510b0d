/*
 * Ends a meeting on the backend and reports success only when the answers bear it out.
 * finish_meeting_and_read_times derives a duration, a clear revision and, for a finished meeting,
 * the expected end from a state already read. finish_meeting_on_server then posts a finish request
 * without tokens and has the result confirmed. A 404 there leads to a fresh look at the meeting
 * and, where allowed, to the older finish request. A meeting that no longer has a record counts as
 * done.
 */
#include "history/server_finish.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "history/recovery_state.hpp"

namespace briva::history {

namespace {

using nlohmann::json;

constexpr std::string_view kAcknowledgementInvalid = "meeting finalization acknowledgement invalid";
constexpr std::string_view kCapabilityUnavailable = "server recovery capability unavailable";

// Fails in two ways: an unreadable revision fills in the problem, while a readable answer that
// does not acknowledge the finish leaves it untouched. The caller tells them apart by testing the
// problem.
bool acknowledges_finish(const json& answer, const std::optional<std::string>& expected_revision, Status& problem) {
  auto revision = read_content_cleared_at(answer);
  if (!revision) {
    problem = err(revision.error());
    return false;
  }
  const auto finished = answer.find("finished");
  const auto accepted = answer.find("accepted_event_ids");
  // The accepted list must be empty because the request carried no tokens. Only a JSON true counts
  // as finished, and the revision may be spelled differently as long as it is the same instant.
  return finished != answer.end() && *finished == true && accepted != answer.end() && accepted->is_array() && accepted->empty() &&
         clear_revisions_equal(*revision, expected_revision);
}

std::int64_t system_unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The older finish: PATCH "{meeting}/finish", then the readback.
shell::Task<Status> legacy_finish_meeting(std::optional<std::uint32_t> duration_sec, const BackendContext& context, const std::string& meeting_url,
                                          std::uint32_t expected_duration) {
  // The arguments are references into the awaiting coroutine's frame, so this task must be awaited
  // in place and not started on its own.
  auto request = net::http_request(net::HttpMethod::Patch, meeting_url + "/finish");
  authorized_backend_get(request, context.access_token);
  // Without a duration the request has no body; the expected duration is then used only for the
  // confirmation.
  if (duration_sec) request.set_json_request_body(json{{"duration_sec", *duration_sec}});
  auto sent = co_await context.http->send(std::move(request));
  if (!sent) co_return err(sent.failure().text());
  if (sent->success()) co_return co_await confirm_meeting_finish(context, meeting_url, expected_duration, false, std::nullopt);
  // A 404 alone does not tell a missing meeting from a missing route, so the meeting is read
  // again. No record means nothing is left to finish; a record means the finish did not happen.
  if (sent->status == 404) {
    auto state = co_await fetch_meeting_state(context, meeting_url);
    if (!state) co_return err(state.error());
    if (!state.value()) co_return Status{};
    co_return err("meeting finalization not acknowledged");
  }
  co_return err(fmt::format("HTTP {}: meeting finalization failed", sent->status));
}

// The recovery resource answered 404: what does the meeting say?
shell::Task<Status> finish_without_recovery_resource(std::optional<std::uint32_t> duration_sec, const BackendContext& context,
                                                     const std::string& meeting_url, const JournalSnapshot& snapshot,
                                                     const std::optional<Rfc3339Instant>& expected_end, bool legacy_finish) {
  // The missing meeting is checked before the legacy permission, so it counts as success even
  // where the older finish is not allowed.
  auto state = co_await fetch_meeting_state(context, meeting_url);
  if (!state) co_return err(state.error());
  if (!state.value()) co_return Status{};
  const json& record = *state.value();
  if (!legacy_finish) co_return err(std::string(kCapabilityUnavailable));
  const auto status = record.is_object() ? record.value("status", json()) : json();
  // Someone may have finished the meeting since the caller read it; then no request is sent and
  // only its end date and duration are checked.
  if (status == "finished") co_return check_finished_end_date(record, snapshot.duration_sec, true, expected_end);
  if (status != "active") co_return err(std::string(kCapabilityUnavailable));
  auto revision = read_content_cleared_at(record);
  if (!revision) co_return err(revision.error());
  // The older request carries no revision, so this comparison is the one guard against finishing a
  // meeting whose content was cleared since the snapshot.
  if (!clear_revisions_equal(*revision, snapshot.clear_revision)) co_return err("server clear revision changed");
  co_return co_await legacy_finish_meeting(duration_sec, context, meeting_url, snapshot.duration_sec);
}

}  // namespace

// g++ 12 reports a mismatched operator delete for this coroutine's frame
// after inlining; Asio's frame allocates and frees through its own matching
// pair, so the report is false and is silenced for this function only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
shell::Task<Status> finish_meeting_on_server(std::optional<std::uint32_t> duration_sec, BackendContext context, std::string meeting_url,
                                             JournalSnapshot snapshot, std::optional<Rfc3339Instant> expected_end, bool already_finished,
                                             bool legacy_finish) {
  // The context, address and snapshot are held by value, so they live in this coroutine's frame
  // across every wait, and the helpers awaited below can take references to them.
  auto request = net::http_request(net::HttpMethod::Post, meeting_url + "/recovery");
  authorized_backend_get(request, context.access_token);
  request.set_json_request_body(build_recovery_request(snapshot, {}, true));
  auto sent = co_await context.http->send(std::move(request));
  if (!sent) co_return err(sent.failure().text());

  if (sent->success()) {
    auto answer = read_json_answer(sent.value());
    if (!answer) co_return err(answer.error());
    Status problem;
    if (!acknowledges_finish(answer.value(), snapshot.clear_revision, problem)) {
      if (!problem) co_return problem;
      co_return err(std::string(kAcknowledgementInvalid));
    }
    // The acknowledgement does not settle the outcome; the confirmation's status is what the
    // caller gets.
    co_return co_await confirm_meeting_finish(context, meeting_url, snapshot.duration_sec, already_finished, expected_end);
  }
  // Only a 404 opens the way to the older finish. Any other failure, such as a 500, ends here with
  // an error.
  if (sent->status != 404) co_return err(fmt::format("HTTP {}: meeting recovery failed", sent->status));

  co_return co_await finish_without_recovery_resource(duration_sec, context, meeting_url, snapshot, expected_end, legacy_finish);
}
#pragma GCC diagnostic pop

shell::Task<Status> finish_meeting_and_read_times(std::optional<std::uint32_t> duration_sec, json state, BackendContext context,
                                                  std::string meeting_url, bool legacy_allowed) {
  // value() throws on anything but an object, so other states are mapped to null, which matches
  // neither status and ends in the error below.
  const auto status = state.is_object() ? state.value("status", json()) : json();
  std::optional<Rfc3339Instant> expected_end;
  std::uint32_t reported = 0;
  const bool finished = status == "finished";
  if (finished) {
    reported = std::min(duration_sec.value_or(0), kMaxRecoveryDurationSec);
    // A finished meeting whose duration is already confirmed needs no request. Otherwise it must
    // have usable timestamps, and its present end is passed on as the one expected afterwards.
    if (finished_duration_confirmed(state, reported, true)) co_return Status{};
    const auto ended = state.value("ended_at", json());
    if (!meeting_duration_from_timestamps(state, true) || !ended.is_string()) co_return err("finished meeting timestamps unavailable");
    expected_end = parse_rfc3339(ended.get<std::string>());
  } else {
    // The state decides before the start date: a record in any other state cannot be finished at all.
    if (status != "active") co_return err("meeting state unavailable");
    if (duration_sec) {
      reported = std::min(*duration_sec, kMaxRecoveryDurationSec);
    } else {
      const auto started_text = state.is_object() ? state.value("started_at", json()) : json();
      const auto started = started_text.is_string() ? parse_rfc3339(started_text.get<std::string>()) : std::nullopt;
      if (!started) co_return err("meeting start date unavailable");
      const auto elapsed = system_unix_now() - started->unix_seconds;
      // A start later than the local clock gives 0 s, and one 5 hours ago (18,000 s) gives 14,400.
      reported = static_cast<std::uint32_t>(std::clamp<std::int64_t>(elapsed, 0, kMaxRecoveryDurationSec));
    }
  }
  // The revision comes from the same state as the duration, so a clear that happens after that
  // read shows up as a mismatch in the acknowledgement.
  auto revision = read_content_cleared_at(state);
  if (!revision) co_return err(revision.error());
  JournalSnapshot snapshot{*revision, reported};
  // The original optional duration is passed beside the snapshot, so the older request can still
  // omit it when the caller gave none. That request is ruled out for a meeting already finished.
  co_return co_await finish_meeting_on_server(duration_sec, std::move(context), std::move(meeting_url), std::move(snapshot), expected_end,
                                              finished, legacy_allowed && !finished);
}

}  // namespace briva::history
