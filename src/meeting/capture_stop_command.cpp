/*
 * Stops the current capture and settles whether its transcript was kept. The shared record is
 * locked in several short passes, not across a co_await, so it may change in between; the
 * generation from begin_capture_stop ties the later passes to this stop. After the common part,
 * the deferred form hands receivers, earlier failure and generation to a background task, while
 * the plain form collects and folds the outcomes itself, tries recovery if needed and emits the
 * final status.
 */
#include "meeting/capture_stop_command.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/meeting_recovery_seam.hpp"
#include "history/app_recovery_registry.hpp"
#include "logging/log.hpp"
#include "meeting/capture_state.hpp"
#include "meeting/capture_stop.hpp"
#include "meeting/meeting_finish_task.hpp"

namespace briva::meeting {
namespace {

using Receivers = std::vector<OneShotReceiver<records::CaptureOutcome>>;

// The bound meeting whose journal records a finish request with everything on disk.
Result<std::string> validated_finish_meeting(shell::App& app, records::AppState& state) {
  // The lock lasts only for this expression, so the journal is opened without it.
  auto meeting_id = state.lock()->current_meeting_id;
  if (!meeting_id) return err("active meeting unavailable");
  auto journal = history::open_journal_for_signed_in_user(app, *meeting_id);
  if (!journal) return err("durable meeting journal unavailable");
  if (!(*journal)->holds_durable_finish_intent()) return err("durable finish intent is unavailable");
  return *meeting_id;
}

}  // namespace

shell::Task<Result<records::CaptureStatus>> stop_meeting_capture(std::shared_ptr<shell::App> app,
                                                                 std::shared_ptr<records::AppState> state, bool defer) {
  std::optional<std::string> deferred_meeting;
  // Checked before anything is changed: a refused deferral returns with the capture still running.
  if (defer) {
    auto validated = validated_finish_meeting(*app, *state);
    if (!validated) co_return err(validated.error());
    deferred_meeting = std::move(*validated);
  }

  std::uint64_t generation = 0;
  {
    // Must stay declared above `inner`: locals are destroyed in reverse order, which is what puts
    // the request's end after the unlock.
    std::optional<records::ActiveCoachRequest> coach;
    auto inner = state->lock();
    if (inner->capture_busy) co_return err(std::string(kStopBusyText));
    // Dropped after the lock is released: that cancels the coach request.
    coach = std::exchange(inner->active_coach_request, std::nullopt);
    generation = begin_capture_stop(*inner);
  }
  mark_capture_stopped(*state, *app, std::nullopt, std::nullopt);

  Receivers receivers;
  bool earlier_failure = false;
  {
    auto inner = state->lock();
    // Leaves an empty list behind, so the same outcomes are not collected twice.
    receivers = std::exchange(inner->outcome_receivers, {});
    earlier_failure = inner->persistence_failed;
  }

  if (deferred_meeting) {
    // Marked before the task is spawned, so the mark is already there when the task first runs.
    history::mark_finish_in_flight(*history::recovery_registry(*app), *deferred_meeting);
    shell::spawn(*app, finish_meeting_task(app, std::move(receivers), earlier_failure, *deferred_meeting, state, generation));
    co_return state->lock()->capture_status;
  }

  const auto outcomes = co_await collect_capture_outcomes(std::move(receivers));
  const auto folded = fold_capture_outcomes(outcomes);
  // A failure recorded before this point outweighs good outcomes: folded true with an earlier
  // failure gives false and leads to recovery.
  bool persisted = folded.persisted && !earlier_failure;
  if (!persisted) {
    std::optional<std::string> meeting_id;
    {
      auto inner = state->lock();
      meeting_id = capture_meeting_for_generation(*inner, generation);
      // A newer capture's flags are left alone if the generation moved on during the wait.
      if (generation == inner->capture_generation) {
        inner->persistence_failed = true;
        inner->capture_busy = false;
      }
    }
    if (meeting_id) {
      auto recovered = co_await account::finalize_meeting_recovery(app, *meeting_id, false, account::FinalizeMode::RequireJournal);
      persisted = recovered.ok();
    }
  }

  records::CaptureStatus status;
  {
    auto inner = state->lock();
    auto final_status = stop_status_for_generation(*inner, generation, persisted, folded.service_unavailable, false);
    if (!final_status) co_return err(std::string(kStopBusyText));
    // Sent under the lock so no other status change comes between.
    emit_capture_status(*app, *final_status);
    status = std::move(*final_status);
  }
  if (persisted) co_return status;
  log::warn("briva_assistant_lib::commands", "stop_capture: transcript persistence was not acknowledged");
  log_capture_event(log::Level::Error, issue_code::kSttPersistenceFailed);
  co_return err(std::string(kNotPersistedText));
}

}  // namespace briva::meeting
