/*
 * Settles a stopped capture and finishes its meeting on the backend. finish_meeting_task drives it
 * all: it folds the capture outcomes into one result, publishes the stop status, then lets the
 * strict finish, the journal's recovery and the failure report follow one another, each reached
 * only when the step before did not succeed. The strict path copies what it needs out of the
 * journal, so no journal lock is held during network calls. Blocking journal work is handed to
 * account::blocking_result and awaited.
 */
#include "meeting/meeting_finish_task.hpp"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "account/blocking_task.hpp"
#include "account/backend_config.hpp"
#include "account/identity.hpp"
#include "account/recovery_session.hpp"
#include "history/app_recovery_registry.hpp"
#include "history/capture_settlement.hpp"
#include "history/meeting_finalization.hpp"
#include "history/meeting_readback.hpp"
#include "history/recovery_paths.hpp"
#include "history/recovery_registry.hpp"
#include "history/recovery_upload.hpp"
#include "history/server_finish.hpp"
#include "meeting/capture_state.hpp"
#include "net/http_client.hpp"

namespace briva::meeting {

namespace {

using nlohmann::json;

// What the strict finish copies out of the journal.
struct DurableJournal {
  history::JournalSnapshot snapshot;
  bool capture_v2_seen = false;
};

// The snapshot and the flag are copied under one lock, so they describe the same moment of the
// journal. A journal that is not durable, or has no finish request, is refused here, before the
// server is asked anything.
Result<DurableJournal> read_durable_journal(history::RecoveryRegistry& registry, const std::string& owner_id, const std::string& meeting_id) {
  auto opened = history::open_recovery_journal(registry, owner_id, meeting_id);
  if (!opened) return err(opened.error());
  auto locked = opened.value()->lock();
  if (!locked->durable() || !locked->state.finish_requested) return err("durable finish intent unavailable");
  return DurableJournal{history::journal_snapshot(locked->state), locked->state.capture_v2_seen};
}

// Nothing when the app state is not managed or no capture is active for the meeting. finish_locked
// reads it before its first await and hands it to record_finish_outcome, so that step gets the
// capture known at the start, not one found after the network calls.
std::optional<std::uint64_t> capture_marker(shell::App& app, const std::string& meeting_id) {
  auto state = app.try_state<records::AppState>();
  if (!state) return std::nullopt;
  return history::active_capture_for_meeting(*state->lock(), meeting_id);
}

// The server finish of step 9 and 10 for a meeting record as read back.
shell::Task<Status> finish_read_meeting(const json& record, const DurableJournal& journal, const history::BackendContext& backend,
                                        const std::string& meeting_url) {
  auto revision = history::read_content_cleared_at(record);
  if (!revision) co_return err(revision.error());
  // A mismatch ends the finish before anything is sent: the content was cleared on one side
  // without the other knowing, so this transcript may not belong to what the server holds now.
  if (!history::clear_revisions_equal(*revision, journal.snapshot.clear_revision)) co_return err("server clear revision changed");
  // json::value throws on anything but an object, so a non-object becomes a null status, matches
  // neither branch and ends as "meeting state unavailable".
  const auto status = record.is_object() ? record.value("status", json()) : json();
  std::optional<history::Rfc3339Instant> expected_end;
  bool already_finished = false;
  if (status == "finished") {
    // The timestamps are checked before ended_at is read below, because operator[] on a const json
    // needs the key to exist and get<std::string> throws on another type.
    if (!history::meeting_duration_from_timestamps(record, true)) co_return err("finished meeting timestamps unavailable");
    expected_end = history::parse_rfc3339(record["ended_at"].get<std::string>());
    already_finished = true;
  } else if (status != "active") {
    co_return err("meeting state unavailable");
  }
  // Runs for a finished meeting too, with the end time the server reported as the expected one; an
  // active meeting passes no expected end.
  auto finishing = history::finish_meeting_on_server(journal.snapshot.duration_sec, backend, meeting_url, journal.snapshot, expected_end,
                                                     already_finished, false);
  co_return co_await std::move(finishing);
}

shell::Task<Status> finish_locked(std::shared_ptr<shell::App> app, std::shared_ptr<history::RecoveryRegistry> registry, std::string meeting_id) {
  // finish_meeting_task clears this mark before it calls the strict finish, so a mark found here
  // belongs to a capture that has not settled yet.
  if (history::finish_in_flight_contains(*registry, meeting_id)) co_return err("local capture is still draining");
  const auto marker = capture_marker(*app, meeting_id);
  auto session = co_await account::recovery_session_snapshot(app);
  if (!session) co_return err("recovery authorization unavailable");
  const std::string owner = session->owner_id;

  auto exists = [registry, owner, meeting_id] { return history::journal_exists(*registry, owner, meeting_id); };
  auto present = co_await account::blocking_result(*app, std::move(exists));
  if (!present) co_return err(present.error());
  if (!present.value()) co_return Status{};

  auto read = [registry, owner, meeting_id] { return read_durable_journal(*registry, owner, meeting_id); };
  auto journal = co_await account::blocking_result(*app, std::move(read));
  if (!journal) co_return err(journal.error());
  const std::string meeting_url = account::backend_url(account::backend_base_url(), "/api/meetings/" + meeting_id);
  // A journal without capture transcript events is refused before any request goes out;
  // finish_meeting_task then turns to the recovery.
  if (!journal->capture_v2_seen) co_return err("capture recovery capability unavailable");

  const history::BackendContext backend{net::http_client(), session->access_token};
  auto record = co_await history::fetch_meeting_state(backend, meeting_url);
  if (!record) co_return err(record.error());
  // An empty answer skips only the server finish: the outcome is still recorded and the event
  // still sent below.
  if (record.value()) {
    auto finished = co_await finish_read_meeting(*record.value(), journal.value(), backend, meeting_url);
    if (!finished) co_return finished;
  }

  // The requests above take time in which the session can change. Unless the owner and epoch taken
  // at the start still hold, no outcome is recorded and no event is sent.
  if (!co_await account::recovery_session_matches(app, owner, session->session_epoch)) co_return err("recovery session changed");
  auto complete = [app, owner, meeting_id, marker] { return history::record_finish_outcome(*app, owner, meeting_id, marker); };
  auto recorded = co_await account::blocking_result(*app, std::move(complete));
  if (!recorded) co_return recorded;
  // Sent last, so listeners hear of the finish only once its outcome has been recorded.
  history::emit_meeting_finished(*app, meeting_id);
  co_return Status{};
}

// Step 3 of the report: the journal records a finish request that may not
// all be on disk.
bool finish_request_untrusted(shell::App& app, const std::string& meeting_id) {
  auto owner = account::session_identity(app);
  if (!owner) return false;
  // Takes a registered journal and loads none, so a missing account or journal counts as nothing
  // to report.
  auto journal = history::registered_journal(*history::recovery_registry(app), *owner, meeting_id);
  if (!journal) return false;
  auto locked = (*journal)->lock();
  return locked->state.finish_requested && !locked->durable();
}

}  // namespace

bool durable_finish_intent_recorded(shell::App& app, const std::string& meeting_id) {
  auto owner = account::session_identity(app);
  if (!owner || !history::is_valid_meeting_id(meeting_id)) return false;
  auto registry = history::recovery_registry(app);
  auto exists = history::journal_exists(*registry, *owner, meeting_id);
  if (!exists || !exists.value()) return false;
  auto journal = history::find_open_journal(*registry, *owner, meeting_id);
  // The file is loaded only when no journal is open for the meeting; a failed or empty load is
  // answered with false.
  if (!journal) {
    auto loaded = history::load_recovery_journal(*registry, *owner, meeting_id, true);
    if (!loaded || !loaded.value()) return false;
    journal = *loaded.value();
  }
  auto locked = (*journal)->lock();
  return locked->durable() && locked->state.capture_v2_seen && locked->state.finish_requested;
}

shell::Task<Status> finish_with_durable_intent(std::shared_ptr<shell::App> app, std::string meeting_id) {
  auto registry = history::recovery_registry(*app);
  // The guard lives in this coroutine's frame, and co_await keeps the frame until finish_locked
  // ends. The lock therefore spans every await in there and is released on success and error
  // alike.
  auto guard = co_await registry->recovery_work_lock().lock();
  co_return co_await finish_locked(std::move(app), std::move(registry), std::move(meeting_id));
}

shell::Task<void> report_finish_failure(std::shared_ptr<shell::App> app, std::string meeting_id) {
  auto check = [app, meeting_id] { return finish_request_untrusted(*app, meeting_id); };
  if (!co_await account::blocking_result(*app, std::move(check))) co_return;
  history::emit_meeting_event(*app, "meeting-finish-failed", meeting_id);
  auto state = app->try_state<records::AppState>();
  if (!state) co_return;
  std::optional<records::CaptureStatus> shown;
  {
    auto inner = state->lock();
    const bool ours = inner->capture_meeting_id && inner->capture_meeting_id->first == meeting_id;
    // A running capture is left alone, and a status that already carries this code is not
    // announced again.
    if (ours && inner->persistence_failed && !inner->capture_status.running &&
        inner->capture_status.issue_code != issue_code::kSttPersistenceFailed) {
      inner->capture_status.error = std::string(issue_text::kPersistenceFailed);
      inner->capture_status.issue_code = std::string(issue_code::kSttPersistenceFailed);
      // Copied so that it can be sent after the lock ends with this block.
      shown = inner->capture_status;
    }
  }
  if (shown) records::emit_capture_status(*app, *shown);
}

shell::Task<void> finish_meeting_task(std::shared_ptr<shell::App> app, std::vector<OneShotReceiver<records::CaptureOutcome>> receivers,
                                      bool earlier_failure, std::string meeting_id, std::shared_ptr<records::AppState> state,
                                      std::uint64_t generation) {
  // Stage 1: the capture's outcomes and its final status.
  const auto outcomes = co_await collect_capture_outcomes(std::move(receivers));
  const auto folded = fold_capture_outcomes(outcomes);
  // A failure seen when the devices stopped outweighs clean outcomes: folded.persisted true with
  // earlier_failure true still gives false, and the strict finish is skipped.
  const bool persisted = folded.persisted && !earlier_failure;
  bool keep = false;
  if (!persisted) {
    auto recorded = [app, meeting_id] { return durable_finish_intent_recorded(*app, meeting_id); };
    // Asked before the state lock is taken, since the lookup blocks and has to be awaited. After a
    // clean capture it is not asked and keep stays false.
    keep = co_await account::blocking_result(*app, std::move(recorded));
  }
  bool settled = false;
  {
    auto inner = state->lock();
    auto status = stop_status_for_generation(*inner, generation, persisted, folded.service_unavailable, keep);
    // Sent under the lock so no other status change comes between.
    if (status) records::emit_capture_status(*app, *status);
    settled = status.has_value();
  }
  // Cleared before the early return as well, so an unsettled capture does not leave the mark
  // behind; finish_locked refuses to work while it is set.
  history::clear_finish_in_flight(*history::recovery_registry(*app), meeting_id);
  if (!settled) co_return;

  // Stage 2: the strict finish, else the journal's recovery.
  if (persisted) {
    auto strict = co_await finish_with_durable_intent(app, meeting_id);
    if (strict) co_return;
  }
  // Reached after failed persistence or after any error of the strict finish, whose text is
  // dropped here.
  auto recovered = co_await history::finalize_meeting_recovery(app, meeting_id, true, history::FinalizeMode::BestEffort);
  if (recovered) co_return;

  // Stage 3.
  co_await report_finish_failure(app, meeting_id);
}

}  // namespace briva::meeting
