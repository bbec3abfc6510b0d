/*
 * Decides whether a new capture may start after the one before it. It gathers the previous
 * channels' outcomes and, if the transcript is in doubt or the capture stopped on an audio
 * overflow, has the meeting checked against the server. State is read under its lock, the slow
 * work runs with the lock released, and the final decision takes the lock again and rechecks what
 * may have changed meanwhile. Doubtful answers refuse the start.
 */
#include "meeting/capture_settle.hpp"

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "account/blocking_task.hpp"
#include "account/backend_config.hpp"
#include "account/recovery_session.hpp"
#include "history/app_recovery_registry.hpp"
#include "history/capture_settlement.hpp"
#include "history/meeting_finalization.hpp"
#include "history/meeting_readback.hpp"
#include "history/recovery_registry.hpp"
#include "logging/log.hpp"
#include "meeting/capture_state.hpp"
#include "meeting/capture_stop_command.hpp"
#include "meeting/meeting_finish_task.hpp"
#include "net/http_client.hpp"

namespace briva::meeting {

namespace {

// Why the start has to be settled. It selects the check to run and also what a refusal leaves
// behind in the state.
enum class SettleKind { Nothing, OverflowRestart, Unconfirmed };

SettleResult from_finalize(const history::FinalizeResult& finalized) {
  if (finalized) return SettleResult::MayStart;
  const auto& rejected = finalized.failure().restart_rejected;
  // A failure that carries no rejection says nothing about the meeting, so it counts as not
  // confirmed. A rejection other than a deletion means the meeting is not active.
  if (!rejected) return SettleResult::NotConfirmed;
  return *rejected == history::RestartRejected::Deleted ? SettleResult::Deleted : SettleResult::NotActive;
}

// Step 7: the start goes on, or the refusal with what it leaves in the state.
Status decide_start(records::AppStateInner& inner, std::uint64_t generation, SettleKind kind, SettleResult result, bool finish_recorded) {
  const bool current = generation == inner.capture_generation;
  // The caller must hold the state lock. settle_previous_capture cleared capture_busy before its
  // checks, so finding it set again means another operation has taken over; the state is then left
  // untouched.
  if (!current || inner.capture_status.running || finish_recorded || inner.capture_busy) return err(std::string(kStopBusyText));
  switch (result) {
    case SettleResult::MayStart:
      return {};
    case SettleResult::NotConfirmed:
      if (kind == SettleKind::Unconfirmed) {
        (void)capture_issue_for_generation(inner, generation);
      } else {
        inner.capture_busy = false;
      }
      return err(std::string(kNotPersistedText));
    case SettleResult::NotActive:
      if (kind == SettleKind::Unconfirmed && inner.capture_meeting_id) {
        (void)capture_issue_for_generation(inner, generation);
      } else {
        inner.capture_busy = false;
      }
      return err(std::string(kNotActiveOnServerText));
    case SettleResult::Deleted:
      // Nothing is left to save for a deleted meeting, so its failure flag and id are cleared and
      // do not hold up a later start. This start is still refused.
      inner.persistence_failed = false;
      inner.capture_busy = false;
      inner.capture_meeting_id.reset();
      return err(std::string(kNotActiveOnServerText));
  }
  return err(std::string(kNotPersistedText));
}

// The caller must hold the recovery work lock. MayStart comes solely from a successful answer
// whose status is "active"; a failed request, a changed account session or an unreadable body
// gives NotConfirmed.
shell::Task<SettleResult> check_locked(std::shared_ptr<shell::App> app, std::shared_ptr<history::RecoveryRegistry> registry, std::string meeting_id) {
  if (history::finish_in_flight_contains(*registry, meeting_id)) co_return SettleResult::NotConfirmed;
  std::optional<std::uint64_t> marker;
  if (auto state = app->try_state<records::AppState>()) {
    // The marker is read under the same lock as the activity check, so both describe one moment.
    // The lock is released before the first wait.
    auto inner = state->lock();
    if (history::capture_still_active(*inner, meeting_id)) co_return SettleResult::NotConfirmed;
    marker = history::active_capture_for_meeting(*inner, meeting_id);
  }
  auto session = co_await account::recovery_session_snapshot(app);
  if (!session) co_return SettleResult::NotConfirmed;
  // Kept to compare after the request: an answer fetched with one account's token must not settle
  // anything once another session has taken its place.
  const std::string owner = session->owner_id;
  const auto epoch = session->session_epoch;

  auto request = net::http_request(net::HttpMethod::Get, account::backend_url(account::backend_base_url(), "/api/meetings/" + meeting_id));
  history::authorized_backend_get(request, session->access_token);
  auto http = net::http_client();
  auto sent = co_await http->send(std::move(request));
  if (!sent) co_return SettleResult::NotConfirmed;
  if (!co_await account::recovery_session_matches(app, owner, epoch)) co_return SettleResult::NotConfirmed;

  // The server no longer knows the meeting, so the local record is settled too, on the blocking
  // pool. Other failures, such as a 500, prove nothing and give NotConfirmed.
  if (sent->status == 404) {
    auto remove = [app, owner, meeting_id, marker] { return history::record_finish_outcome(*app, owner, meeting_id, marker); };
    auto removed = co_await account::blocking_result(*app, std::move(remove));
    if (removed) co_return SettleResult::Deleted;
    log::warn("briva_assistant_lib::meeting_recovery_runtime", "failed to remove local recovery journal for deleted meeting",
              {{"error", removed.error()}, {"meeting_id", meeting_id}});
    // The local record is still there, so the answer is not Deleted, which would make decide_start
    // forget the meeting id.
    co_return SettleResult::NotActive;
  }
  if (!sent->success()) co_return SettleResult::NotConfirmed;
  auto body = history::read_json_answer(sent.value());
  if (!body) co_return SettleResult::NotConfirmed;
  if (!co_await account::recovery_session_matches(app, owner, epoch)) co_return SettleResult::NotConfirmed;
  // The type is tested first because value throws on anything but an object. A missing status
  // falls back to null, which is not "active".
  const bool active = body->is_object() && body->value("status", nlohmann::json()) == "active";
  co_return active ? SettleResult::MayStart : SettleResult::NotActive;
}

}  // namespace

shell::Task<SettleResult> server_state_check(std::shared_ptr<shell::App> app, std::string meeting_id) {
  auto registry = history::recovery_registry(*app);
  // Held in this coroutine until the check returns, so other work under the same lock cannot
  // change the meeting's recovery data in between.
  auto guard = co_await registry->recovery_work_lock().lock();
  co_return co_await check_locked(std::move(app), std::move(registry), std::move(meeting_id));
}

shell::Task<Status> settle_previous_capture(std::shared_ptr<shell::App> app, std::shared_ptr<records::AppState> state, std::uint64_t generation,
                                            std::vector<OneShotReceiver<records::CaptureOutcome>> receivers) {
  const auto outcomes = co_await collect_capture_outcomes(std::move(receivers));
  const auto folded = fold_capture_outcomes(outcomes);

  SettleKind kind = SettleKind::Nothing;
  std::optional<std::string> meeting_id;
  {
    auto inner = state->lock();
    // The generation may have moved on while the outcomes were awaited; the state is changed only
    // if it still belongs to this capture.
    const bool current = generation == inner->capture_generation;
    // A failure flag left from before counts as well, even when the outcomes just gathered are
    // good.
    if (!folded.persisted || inner->persistence_failed) {
      kind = SettleKind::Unconfirmed;
      meeting_id = capture_meeting_for_generation(*inner, generation);
      if (current) {
        inner->persistence_failed = true;
        inner->capture_busy = false;
      }
    } else if (inner->capture_status.issue_code == issue_code::kAudioOverflow) {
      // The transcript was saved but the capture broke off, so it remains to ask whether the
      // meeting is still active on the server.
      kind = SettleKind::OverflowRestart;
      if (current) {
        meeting_id = inner->current_meeting_id;
        inner->capture_busy = false;
      }
    }
  }
  // Returns without clearing capture_busy, unlike the other two kinds.
  if (kind == SettleKind::Nothing) co_return Status{};

  // Stays in force for an unconfirmed capture with no meeting id, as there is nothing to ask
  // about.
  SettleResult result = SettleResult::NotConfirmed;
  if (kind == SettleKind::Unconfirmed && meeting_id) {
    auto finalized = co_await history::finalize_meeting_recovery(app, *meeting_id, false, history::FinalizeMode::RestartCheck);
    result = from_finalize(finalized);
  } else if (kind == SettleKind::OverflowRestart) {
    result = SettleResult::NotActive;
    if (meeting_id) result = co_await server_state_check(app, *meeting_id);
  }

  bool finish_recorded = false;
  // Looked up only when the start would otherwise go on: a meeting whose finish is already
  // recorded must not be captured again.
  if (result == SettleResult::MayStart && meeting_id) {
    auto recorded = [app, meeting = *meeting_id] { return durable_finish_intent_recorded(*app, meeting); };
    finish_recorded = co_await account::blocking_result(*app, std::move(recorded));
  }
  // Taken afresh because the checks above ran unlocked.
  auto inner = state->lock();
  co_return decide_start(*inner, generation, kind, result, finish_recorded);
}

}  // namespace briva::meeting
