/*
 * Runs a background loop that waits one period, repairs open journals that are not durable, then
 * completes meetings whose journals are still on disk. The repair runs under the recovery work
 * lock; completion starts after that lock is released. Work that blocks on files or the credential
 * store goes to the blocking pool, while decisions and finalisation run in the coroutine. A
 * failure in one journal or meeting is logged or skipped and does not stop the rest, and the loop
 * ends once the app is gone.
 */
#include "history/recovery_runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "account/blocking_task.hpp"
#include "account/identity.hpp"
#include "history/app_recovery_registry.hpp"
#include "history/capture_settlement.hpp"
#include "history/meeting_finalization.hpp"
#include "history/recovery_key.hpp"
#include "history/recovery_paths.hpp"
#include "history/recovery_registry.hpp"
#include "logging/log.hpp"
#include "platform/shell/wakeable_wait.hpp"
#include "records/app_state.hpp"

namespace briva::history {

namespace {

constexpr std::string_view kRecoveryRuntimeTarget = "briva_assistant_lib::meeting_recovery_runtime";

bool capture_active(shell::App& app, const std::string& meeting_id) {
  auto state = app.try_state<records::AppState>();
  return state && capture_still_active(*state->lock(), meeting_id);
}

// Blocking: reopens every open journal that is out of step, except those a
// finish or a running capture of the current meeting is working on.
void repair_open_journals(shell::App& app, RecoveryRegistry& registry) {
  // The loop walks a snapshot, so no registry lock is held while a journal is reopened.
  for (const auto& journal : registry.open_journals()) {
    const auto& identity = journal->identity();
    // Splits "<owner hash>/<meeting id>" at the first slash.
    const auto slash = identity.find('/');
    if (slash == std::string::npos) continue;
    const auto owner_hash = identity.substr(0, slash);
    const auto meeting_id = identity.substr(slash + 1);
    if (recovery_owner_hash_deleted(registry, owner_hash)) continue;
    // Asked before the journal is locked, because code holding a journal's mutex must not take a
    // registry lock.
    if (finish_in_flight_contains(registry, meeting_id) || capture_active(app, meeting_id)) continue;
    auto locked = journal->lock();
    // Read under the mutex that the reopening also needs, so the journal cannot change in between.
    if (locked->durable()) continue;
    if (auto repaired = reopen_recovery_journal(*locked); !repaired)
      log::warn(kRecoveryRuntimeTarget, "local recovery journal repair failed", {{"error", repaired.error()}});
  }
}

// What the completion pass does with one meeting's journal.
enum class Completion { Skip, Finish, UploadOnly };

// Chooses by the order of its tests. A running finish is left alone. A meeting other than the
// current one is finished, whether or not that was requested. For the current meeting, an active
// capture means Skip, a requested finish means Finish, and otherwise only a persistence failure
// leads to UploadOnly: its records are sent but the meeting stays unfinished.
Completion decide_completion(shell::App& app, RecoveryRegistry& registry, const std::string& meeting_id, bool finish_requested) {
  auto state = app.try_state<records::AppState>();
  // Without app state there is no current meeting or capture to protect.
  if (!state) return Completion::Finish;
  auto inner = state->lock();
  if (finish_in_flight_contains(registry, meeting_id)) return Completion::Skip;
  if (inner->current_meeting_id != meeting_id) return Completion::Finish;
  if (capture_still_active(*inner, meeting_id)) return Completion::Skip;
  if (finish_requested) return Completion::Finish;
  return inner->persistence_failed ? Completion::UploadOnly : Completion::Skip;
}

std::optional<std::uint64_t> noted_capture(shell::App& app, const std::string& meeting_id) {
  auto state = app.try_state<records::AppState>();
  if (!state) return std::nullopt;
  return active_capture_for_meeting(*state->lock(), meeting_id);
}

// Called after an upload that did not finish the meeting. The generation was read before that
// upload began, so the settlement is told which capture was there at the time, not which one is
// there now.
void settle_uploaded_capture(shell::App& app, const std::string& meeting_id, std::optional<std::uint64_t> generation) {
  auto state = app.try_state<records::AppState>();
  if (!state) return;
  std::optional<records::CaptureStatus> settled;
  {
    // The inner block releases the state lock before the status is emitted, so receivers do not
    // run under it.
    auto inner = state->lock();
    settled = clear_persistence_failure_status(*inner, meeting_id, generation);
  }
  if (settled) records::emit_capture_status(app, *settled);
}

// The signed-in owner's journal meetings with their finish requests; none
// when no one is signed in or the owner's account was deleted.
std::vector<std::pair<std::string, bool>> leftover_journals(shell::App& app, RecoveryRegistry& registry) {
  auto owner = account::session_identity(app);
  if (!owner || recovery_owner_deleted(registry, *owner)) return {};
  auto folder = recovery_journal_dir(registry, *owner);
  // A folder or listing error gives an empty list, which leaves the work to the next pass.
  if (!folder) return {};
  auto listed = list_journal_meeting_ids(*folder);
  if (!listed) return {};
  std::vector<std::pair<std::string, bool>> journals;
  for (auto& meeting_id : listed.value()) {
    auto journal = open_recovery_journal(registry, *owner, meeting_id);
    // A journal that cannot be opened is left out, and the other meetings still go ahead.
    if (!journal) continue;
    // The temporary lock lasts to the end of this statement, so the flag is read under the
    // journal's mutex.
    const bool finish_requested = journal.value()->lock()->state.finish_requested;
    journals.emplace_back(std::move(meeting_id), finish_requested);
  }
  return journals;
}

shell::Task<void> complete_leftover_meetings(std::shared_ptr<shell::App> app, std::shared_ptr<RecoveryRegistry> registry) {
  auto list = [app, registry] { return leftover_journals(*app, *registry); };
  // Listing opens and replays each journal, which reads files and may read the credential store.
  auto listed = co_await account::on_blocking_pool(app->blocking_executor(), std::move(list));
  for (const auto& [meeting_id, finish_requested] : *listed) {
    // Decided afresh for each meeting, as captures and finishes can start while earlier ones are
    // finalised. Only finish_requested dates from the listing.
    const auto completion = decide_completion(*app, *registry, meeting_id, finish_requested);
    if (completion == Completion::Skip) continue;
    const bool finish = completion == Completion::Finish;
    // Must be read before the finalisation suspends, since the capture can change during it.
    const auto generation = noted_capture(*app, meeting_id);
    auto finalized = co_await history::finalize_meeting_recovery(app, meeting_id, finish, FinalizeMode::BestEffort);
    if (!finalized) {
      log::debug(kRecoveryRuntimeTarget, "recovery: deferred finish failed (non-fatal)", {{"meeting_id", meeting_id}, {"error", finalized.failure().text}});
      // The meeting is not settled, so its persistence failure status stays and a later pass can
      // try again.
      continue;
    }
    if (!finish) settle_uploaded_capture(*app, meeting_id, generation);
  }
}

shell::Task<void> run_recovery_pass(std::shared_ptr<shell::App> app) {
  auto registry = recovery_registry(*app);
  {
    // Covers the repair alone. The block ends before completion starts because a finalisation is
    // itself done under this lock.
    auto guard = co_await registry->recovery_work_lock().lock();
    auto repair = [app, registry] {
      repair_open_journals(*app, *registry);
      return true;
    };
    co_await account::on_blocking_pool(app->blocking_executor(), std::move(repair));
  }
  co_await complete_leftover_meetings(app, registry);
}

shell::Task<void> recovery_runtime_task(std::weak_ptr<shell::App> weak, std::shared_ptr<shell::WakeableWait> wait,
                                        std::chrono::steady_clock::duration period) {
  for (;;) {
    std::function<shell::Task<void>(std::chrono::steady_clock::duration)> sleep;
    // This strong reference ends with the if statement, so the loop does not keep the app alive
    // while it sleeps. The sleep function is copied out for the same reason.
    if (auto app = weak.lock()) {
      if (auto timing = app->try_state<RecoveryPassTiming>(); timing && timing->sleep) sleep = timing->sleep;
    } else {
      co_return;
    }
    if (sleep) {
      co_await sleep(period);
    } else {
      co_await wait->wait_for(period);
    }
    // The app may have gone during the wait, so it is looked up again and then held for the whole
    // pass.
    auto app = weak.lock();
    if (!app) co_return;
    try {
      co_await run_recovery_pass(app);
    } catch (const std::exception& failure) {
      // Nothing stops the task: the next pass tries again.
      log::warn(kRecoveryRuntimeTarget, "recovery: pass failed (non-fatal)", {{"error", std::string(failure.what())}});
    }
  }
}

}  // namespace

// The first pass comes one period after the start, not at once, unless the wait is woken early.
// The task gets only a weak reference to the app and shares the wait with the "recovery-pass"
// action.
void spawn_recovery_runtime_task(shell::App& app, std::chrono::milliseconds period) {
  auto wait = std::make_shared<shell::WakeableWait>(app.executor());
  shell::add_wake_test_action(app, "recovery-pass", wait);
  boost::asio::co_spawn(app.executor(), recovery_runtime_task(app.weak_from_this(), wait, period), boost::asio::detached);
}

}  // namespace briva::history
