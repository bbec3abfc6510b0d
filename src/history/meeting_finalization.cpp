/*
 * Settles one meeting's journal against the backend while holding the registry's recovery work
 * lock. finalize_meeting_recovery takes that lock, finalize_locked turns away a meeting still
 * capturing or draining and fills in a Call, and the path then splits on whether a journal exists.
 * With one, control runs from opening it through a preflight GET, a possible clear reset, the
 * batch uploads and the readback to the deletion of the file. The session is compared again after
 * network waits, since the account can change while a coroutine is suspended. Journal locks are
 * taken in blocking jobs and released before the next request.
 */
#include "history/meeting_finalization.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/backend_config.hpp"
#include "account/blocking_task.hpp"
#include "account/recovery_session.hpp"
#include "history/app_recovery_registry.hpp"
#include "history/capture_settlement.hpp"
#include "history/meeting_readback.hpp"
#include "history/recovery_paths.hpp"
#include "history/recovery_registry.hpp"
#include "history/recovery_upload.hpp"
#include "history/server_finish.hpp"
#include "logging/log.hpp"
#include "net/http_client.hpp"
#include "records/app_state.hpp"

namespace briva::history {

namespace {

using nlohmann::json;

constexpr std::string_view kTarget = "briva_assistant_lib::meeting_recovery";
constexpr std::string_view kSessionChanged = "recovery session changed";
constexpr std::string_view kNoTranscript = "capture journal has no recoverable transcript";

FinalizeResult failed(std::string_view text) { return FinalizeFailure{std::string(text), std::nullopt}; }
FinalizeResult rejected(RestartRejected kind) { return FinalizeFailure{std::string(restart_rejected_text(kind)), kind}; }
FinalizeResult finalized() { return Finalized{}; }

// One call's inputs, fixed once the session snapshot is taken.
struct Call {
  std::shared_ptr<shell::App> app;
  std::shared_ptr<RecoveryRegistry> registry;
  std::string meeting_id;
  bool finish = false;
  FinalizeMode mode = FinalizeMode::BestEffort;
  // Read before finalize_locked first suspends, so the status settled at the end is judged against
  // the capture seen at the start.
  std::optional<std::uint64_t> capture_generation;
  // The owner and epoch that session_matches compares with. The backend token comes from this same
  // snapshot, so a changed session stops the call instead of being taken over halfway.
  account::RecoverySession session;
  BackendContext backend;
  std::string meeting_url;
  std::string recovery_url;

  bool strict() const { return mode != FinalizeMode::BestEffort; }
};

// What the journal gives the upload, read under its lock.
struct JournalUpload {
  std::vector<json> tokens;
  JournalSnapshot snapshot;
};

// The local copies are what gets moved away, so the Call keeps its app and owner for the next
// check.
shell::Task<bool> session_matches(const Call& call) {
  auto app = call.app;
  auto owner = call.session.owner_id;
  co_return co_await account::recovery_session_matches(std::move(app), std::move(owner), call.session.session_epoch);
}

// The first, empty upload and the batches carry the same journal snapshot; only the tokens and the
// finish flag differ. The status is left to the caller, because a 404 on a batch needs a second
// look there.
shell::Task<net::HttpResult> post_upload(const Call& call, const JournalSnapshot& snapshot, const std::vector<json>& tokens, bool finish) {
  auto request = net::http_request(net::HttpMethod::Post, call.recovery_url);
  authorized_backend_get(request, call.backend.access_token);
  request.set_json_request_body(build_recovery_request(snapshot, tokens, finish));
  auto http = call.backend.http;
  co_return co_await http->send(std::move(request));
}

// The meeting is gone, or complete: the journal goes.
shell::Task<FinalizeResult> complete_meeting(const Call& call) {
  auto record = [app = call.app, owner = call.session.owner_id, meeting = call.meeting_id, generation = call.capture_generation] {
    return record_finish_outcome(*app, owner, meeting, generation);
  };
  auto recorded = co_await account::on_blocking_pool(call.app->blocking_executor(), std::move(record));
  if (!*recorded) co_return failed(recorded->error());
  // By now the journal is deleted, so a restart refused as Deleted leaves none behind and sends no
  // finished event.
  if (call.mode == FinalizeMode::RestartCheck) co_return rejected(RestartRejected::Deleted);
  if (call.finish) emit_meeting_finished(*call.app, call.meeting_id);
  co_return finalized();
}

// With nothing to upload, the mode decides: best effort succeeds without asking the backend,
// RequireJournal fails, and a restart check asks the backend which refusal applies.
shell::Task<FinalizeResult> finalize_without_journal(const Call& call) {
  if (call.mode == FinalizeMode::BestEffort) co_return finalized();
  if (call.mode == FinalizeMode::RequireJournal) co_return failed("capture journal file missing on disk");
  if (!co_await session_matches(call)) co_return failed(kSessionChanged);
  auto state = co_await fetch_meeting_state(call.backend, call.recovery_url);
  if (!state) co_return failed(state.error());
  if (!state.value()) co_return rejected(RestartRejected::Deleted);
  // An active meeting without a journal is a local loss, not a refusal by the backend, so this
  // failure carries no RestartRejected kind. An answer without a status reads as null and falls
  // through to NotActive.
  if (state.value()->is_object() && state.value()->value("status", json()) == "active") co_return failed("capture journal file missing on disk");
  co_return rejected(RestartRejected::NotActive);
}

// Opens the journal, reopens one out of step (best effort only), checks a
// strict call's transcript and copies the state.
Result<std::pair<RecoveryJournalHandle, RecoveryState>> open_for_recovery(RecoveryRegistry& registry, const std::string& owner_id,
                                                                          const std::string& meeting_id, FinalizeMode mode) {
  auto opened = open_recovery_journal(registry, owner_id, meeting_id);
  if (!opened) return err(opened.error());
  auto journal = opened.value();
  // Held until the return, so the durability check, the reopening and the copied state all
  // describe the same moment of the journal.
  auto locked = journal->lock();
  if (!locked->durable()) {
    if (mode != FinalizeMode::BestEffort) return err("capture journal is not durable");
    if (auto reopened = reopen_recovery_journal(*locked); !reopened) return err(reopened.error());
  }
  // The tokens are collected here only to see whether there are any. read_upload collects them
  // again, because a clear reset may come in between.
  if (mode != FinalizeMode::BestEffort && (!locked->state.capture_v2_seen || collect_recovery_tokens(locked->state).empty()))
    return err(std::string(kNoTranscript));
  return std::make_pair(journal, snapshot_recovery_state(*locked));
}

// Takes the lock afresh and reads the journal as it stands after any clear reset, not the state
// copied by open_for_recovery. Durability and a strict call's need for a transcript are therefore
// tested a second time; best effort may go on with no tokens.
Result<JournalUpload> read_upload(const RecoveryJournalHandle& journal, FinalizeMode mode) {
  auto locked = journal->lock();
  if (!locked->durable()) return err("recovery journal is not durable");
  JournalUpload upload{collect_recovery_tokens(locked->state), journal_snapshot(locked->state)};
  if (mode != FinalizeMode::BestEffort && upload.tokens.empty()) return err(std::string(kNoTranscript));
  return upload;
}

// Compares event ids only, in any order, and ignores extra ones: with e1 and e2 sent, an answer of
// e2, e9, e1 passes and e1 alone fails. An empty batch passes with an empty array. A token without
// an event_id is looked up as null.
bool acknowledged_every_token(const json& accepted, const std::vector<json>& batch) {
  for (const auto& token : batch) {
    const auto event_id = token.value("event_id", json());
    if (std::find(accepted.begin(), accepted.end(), event_id) == accepted.end()) return false;
  }
  return true;
}

// Needs the boolean true: a missing member reads as null, and the number 1 or the text "true" does
// not count.
bool answered_finished(const json& answer) { return answer.is_object() && answer.value("finished", json()) == true; }

// The uploads after the preflight: the empty first upload for the closed
// streams, then every batch; the caller's finish rides on the last, empty one.
shell::Task<FinalizeResult> upload_batches(const Call& call, const JournalUpload& upload, bool& meeting_gone) {
  const std::vector<json> no_tokens;
  // Never carries the finish, even when the caller asked for one. The batches cannot be cut before
  // its answer, since prepare_upload_tokens needs the list of closed streams.
  auto first = co_await post_upload(call, upload.snapshot, no_tokens, false);
  if (!first) co_return failed(first.failure().text());
  if (!first->success()) co_return failed(fmt::format("recovery preflight returned HTTP {}", first->status));
  auto proof = read_json_answer(first.value());
  if (!proof) co_return failed(proof.error());
  // Catches a meeting that finished after the preflight GET, before a restart check has sent it
  // any tokens.
  if (call.mode == FinalizeMode::RestartCheck && answered_finished(proof.value())) co_return rejected(RestartRejected::NotActive);
  const auto closed = proof->is_object() ? proof->value("closed_stream_ids", json()) : json();
  // An empty array is a valid proof that no stream is closed; a missing or differently typed
  // member is no proof and stops the upload.
  if (!closed.is_array()) co_return failed("stream closure proof missing");

  const auto batches = cut_upload_batches(prepare_upload_tokens(upload.tokens, closed));
  for (std::size_t i = 0; i < batches.size(); ++i) {
    // With three batches and a finish asked for, the first two go out with false and the third
    // with true. The loop leaves on any failure, so the finish is sent only after the earlier
    // batches are acknowledged.
    const bool finishing = call.finish && i + 1 == batches.size();
    // Acknowledged batches are not taken out of the journal, so stopping here leaves the whole
    // transcript for a later call.
    if (!co_await session_matches(call)) co_return failed(kSessionChanged);
    auto sent = co_await post_upload(call, upload.snapshot, batches[i], finishing);
    if (!sent) co_return failed(sent.failure().text());
    if (sent->status == 404) {
      // A 404 on the POST alone does not prove that the meeting is gone. The GET must find nothing
      // too, under an unchanged session, before the journal may be deleted; otherwise the 404 is
      // reported as a plain HTTP failure below.
      auto state = co_await fetch_meeting_state(call.backend, call.recovery_url);
      if (state && !state.value() && co_await session_matches(call)) {
        // The result alone would look like an ordinary success; the flag makes
        // finalize_with_journal skip the readback and go straight to the deletion.
        meeting_gone = true;
        co_return finalized();
      }
    }
    if (!sent->success()) co_return failed(fmt::format("recovery returned HTTP {}", sent->status));
    auto answer = read_json_answer(sent.value());
    if (!answer) co_return failed(answer.error());
    const auto accepted = answer->is_object() ? answer->value("accepted_event_ids", json()) : json();
    if (!accepted.is_array()) co_return failed("recovery acknowledgement missing");
    if (!acknowledged_every_token(accepted, batches[i])) co_return failed("recovery acknowledgement incomplete");
    if (call.mode == FinalizeMode::RestartCheck && answered_finished(answer.value())) co_return rejected(RestartRejected::NotActive);
    // A successful status with every token accepted is not enough for the last batch: the answer
    // must also say that the meeting is finished.
    if (finishing && !answered_finished(answer.value())) co_return failed("meeting finalization not acknowledged");
  }
  co_return finalized();
}

shell::Task<FinalizeResult> finalize_with_journal(const Call& call) {
  auto open = [registry = call.registry, owner = call.session.owner_id, meeting = call.meeting_id, mode = call.mode] {
    return open_for_recovery(*registry, owner, meeting, mode);
  };
  auto opened_job = co_await account::on_blocking_pool(call.app->blocking_executor(), std::move(open));
  auto opened = std::move(*opened_job);
  if (!opened) co_return failed(opened.error());
  const auto journal = opened->first;
  // A copy that can be read across the network waits without the journal's lock. It keeps the
  // clear revision and duration from before any reset, so the upload does not use it.
  const RecoveryState state = std::move(opened->second);

  // Preflight: what the backend holds of the meeting.
  auto preflight = co_await fetch_meeting_state(call.backend, call.recovery_url);
  // A 404 leads to the journal's deletion, so it counts only while the session it was asked under
  // still holds.
  if (preflight && !preflight.value()) {
    if (co_await session_matches(call)) co_return co_await complete_meeting(call);
    co_return failed(kSessionChanged);
  }
  if (!preflight) co_return failed(preflight.error());
  if (!co_await session_matches(call)) co_return failed(kSessionChanged);
  const json answer = std::move(*preflight.value());

  // Such a journal skips the batch uploads and is finished directly with its recorded duration.
  // Only best effort gets this far, as open_for_recovery refuses these journals in the other
  // modes.
  if (!state.capture_v2_seen) {
    if (!call.finish) co_return failed("legacy capture requires strict finalization");
    auto finished = co_await finish_meeting_and_read_times(state.duration_sec, answer, call.backend, call.meeting_url, false);
    if (!finished) co_return failed(finished.error());
    if (!co_await session_matches(call)) co_return failed(kSessionChanged);
    co_return co_await complete_meeting(call);
  }
  // The member's presence is the test, and null is enough. It comes before the uploads, so a
  // backend that does not report it is sent no tokens.
  if (!answer.is_object() || !answer.contains("content_cleared_at")) co_return failed("server recovery capability unavailable");

  const auto status = answer.value("status", json());
  if (call.mode == FinalizeMode::RestartCheck && status != "active") co_return rejected(RestartRejected::NotActive);
  // A meeting that is already finished still receives its tokens, but its end must not move: the
  // time noted below is compared in the readback. This flag also selects the exact, millisecond
  // comparison of durations there.
  const bool finished_at_preflight = status == "finished";
  std::optional<Rfc3339Instant> expected_end;
  if (finished_at_preflight && answer.value("ended_at", json()).is_string()) expected_end = parse_rfc3339(answer["ended_at"].get<std::string>());

  auto clear_check = check_server_clear_revision(answer, state.clear_revision);
  if (!clear_check) co_return failed(clear_check.error());
  if (clear_check.value() == ClearRevisionCheck::ResetJournal) {
    // value() cannot meet an error here, because check_server_clear_revision has already refused
    // anything but a string or null. The reset must be done before read_upload runs, or the upload
    // would be built from the journal's state before the clear.
    auto reset = [journal, revision = read_content_cleared_at(answer).value()] {
      auto locked = journal->lock();
      return journal_reset_after_clear(*locked, revision);
    };
    auto reset_done = co_await account::on_blocking_pool(call.app->blocking_executor(), std::move(reset));
    if (!*reset_done) co_return failed(reset_done->error());
  }

  auto read = [journal, mode = call.mode] { return read_upload(journal, mode); };
  auto read_job = co_await account::on_blocking_pool(call.app->blocking_executor(), std::move(read));
  auto upload = std::move(*read_job);
  if (!upload) co_return failed(upload.error());

  bool meeting_gone = false;
  auto uploaded = co_await upload_batches(call, upload.value(), meeting_gone);
  if (!uploaded) co_return uploaded;
  if (meeting_gone) co_return co_await complete_meeting(call);

  if (call.finish) {
    // Uses the duration from the uploaded snapshot, which may differ from the earlier copied state
    // after a reset. A 404 also confirms, and the journal is then deleted as for a finish.
    auto confirmed =
        co_await confirm_meeting_finish(call.backend, call.recovery_url, upload->snapshot.duration_sec, finished_at_preflight, expected_end);
    if (!confirmed) co_return failed(confirmed.error());
  }
  if (!co_await session_matches(call)) co_return failed(kSessionChanged);
  // Without a finish the tokens are delivered but the journal file stays, since the meeting may go
  // on.
  if (!call.finish) co_return finalized();
  co_return co_await complete_meeting(call);
}

shell::Task<FinalizeResult> finalize_locked(std::shared_ptr<shell::App> app, std::shared_ptr<RecoveryRegistry> registry, std::string meeting_id,
                                            bool finish, FinalizeMode mode) {
  // A finish still in flight may have more to write to the journal, so uploading now could miss
  // the end of the transcript.
  if (finish_in_flight_contains(*registry, meeting_id)) co_return failed("local capture is still draining");
  std::optional<std::uint64_t> capture_generation;
  bool still_active = false;
  if (auto state = app->try_state<records::AppState>()) {
    // Both values are read under one lock so that they agree, and the lock is released before the
    // first co_await. Without an AppState the meeting counts as not active and has no generation.
    auto inner = state->lock();
    still_active = capture_still_active(*inner, meeting_id);
    capture_generation = active_capture_for_meeting(*inner, meeting_id);
  }
  if (still_active) co_return failed("local capture is still active");

  auto session = co_await account::recovery_session_snapshot(app);
  if (!session) co_return failed("recovery authorization unavailable");

  Call call;
  call.app = app;
  call.registry = registry;
  call.meeting_id = meeting_id;
  call.finish = finish;
  call.mode = mode;
  call.capture_generation = capture_generation;
  call.session = std::move(session.value());
  call.backend.http = net::http_client();
  call.backend.access_token = call.session.access_token;
  // For an id abc the path is /api/meetings/abc, and the recovery resource adds /recovery. The
  // plain URL is used on its own only by the direct finish of journals without capture_v2_seen.
  call.meeting_url = account::backend_url(account::backend_base_url(), "/api/meetings/" + meeting_id);
  call.recovery_url = call.meeting_url + "/recovery";

  auto exists = [registry, owner = call.session.owner_id, meeting_id] { return journal_exists(*registry, owner, meeting_id); };
  auto exists_job = co_await account::on_blocking_pool(app->blocking_executor(), std::move(exists));
  auto present = std::move(*exists_job);
  // A failed lookup must not pass for a missing journal, which best effort would report as
  // success.
  if (!present) co_return failed(present.error());
  if (!present.value()) co_return co_await finalize_without_journal(call);
  co_return co_await finalize_with_journal(call);
}

// Keeps only the failure's text: the RestartRejected kind is dropped, so callers through the seam
// see a refusal as its wording alone.
shell::Task<Status> finalize_for_seam(std::shared_ptr<shell::App> app, std::string meeting_id, bool finish, FinalizeMode mode) {
  auto result = co_await history::finalize_meeting_recovery(std::move(app), std::move(meeting_id), finish, mode);
  if (!result) co_return err(result.failure().text);
  co_return Status{};
}

}  // namespace

std::string_view restart_rejected_text(RestartRejected kind) {
  return kind == RestartRejected::Deleted ? "meeting was deleted on server" : "meeting is not active on server";
}

shell::Task<FinalizeResult> finalize_meeting_recovery(std::shared_ptr<shell::App> app, std::string meeting_id, bool finish, FinalizeMode mode) {
  auto registry = recovery_registry(*app);
  // The guard lives in this coroutine's frame. Awaiting finalize_locked here, rather than handing
  // its task back, keeps the lock held through all its suspensions.
  auto guard = co_await registry->recovery_work_lock().lock();
  co_return co_await finalize_locked(std::move(app), std::move(registry), std::move(meeting_id), finish, mode);
}

Status record_finish_outcome(shell::App& app, std::string_view owner_id, std::string_view meeting_id,
                             std::optional<std::uint64_t> capture_generation) {
  // Checked before a path is built from the id, because that path is deleted.
  if (!is_valid_meeting_id(meeting_id)) return err("invalid recovery meeting");
  auto registry = recovery_registry(app);
  auto folder = recovery_journal_dir(*registry, owner_id);
  if (!folder) return err(folder.error());
  const auto path = journal_path(*folder, meeting_id);
  auto& files = *registry->deps().io->files;
  // A file already gone is no error, so a repeated call still forgets the open journal and settles
  // the status. If removal fails, the return comes before the forgetting and the registry keeps
  // its entry.
  if (files.file_size(path)) {
    if (auto removed = files.remove_file(path); !removed) return err(removed.error().text);
  }
  forget_recovery_journal(*registry, owner_id, meeting_id);

  std::optional<records::CaptureStatus> settled;
  if (auto state = app.try_state<records::AppState>()) {
    auto inner = state->lock();
    settled = clear_persistence_failure_status(*inner, meeting_id, capture_generation);
  }
  // Emitted after the state lock's scope has closed, so a listener that needs the state does not
  // wait on this thread.
  if (settled) records::emit_capture_status(app, *settled);
  log::info(kTarget, "recovery: meeting journal completed", {{"meeting_id", std::string(meeting_id)}});
  return {};
}

void emit_meeting_event(shell::App& app, std::string_view event, std::string_view meeting_id) { app.emit(event, shell::Json(std::string(meeting_id))); }

void emit_meeting_finished(shell::App& app, std::string_view meeting_id) { emit_meeting_event(app, "meeting-finished", meeting_id); }

account::MeetingRecoveryFinalizer meeting_recovery_finalizer() {
  account::MeetingRecoveryFinalizer finalizer;
  finalizer.run = finalize_for_seam;
  return finalizer;
}

}  // namespace briva::history
