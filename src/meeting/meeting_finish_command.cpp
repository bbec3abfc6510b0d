/*
 * Finishes the bound meeting: claims it in the shared state, records the finish in the recovery
 * journal, then completes it on one of two paths. DurableStep's kind selects the path: 0 starts a
 * background finalize and waits for it a limited time, while 1 (a journal without capture_v2_seen)
 * and 2 (no journal) finish on the server directly. finish_in_progress, set at the claim, makes a
 * second finish fail, so the exits after the claim have to clear it. The account session is
 * compared again after the long waits, since it can change while the command is suspended.
 */
#include "meeting/meeting_finish_command.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>

#include "account/blocking_task.hpp"
#include "account/access_token.hpp"
#include "account/backend_config.hpp"
#include "account/identity.hpp"
#include "account/recovery_session.hpp"
#include "base/oneshot.hpp"
#include "history/app_recovery_registry.hpp"
#include "history/capture_settlement.hpp"
#include "history/meeting_finalization.hpp"
#include "history/meeting_readback.hpp"
#include "history/recovery_paths.hpp"
#include "history/server_finish.hpp"
#include "logging/log.hpp"
#include "meeting/meeting_windows.hpp"
#include "net/http_client.hpp"

namespace briva::meeting {

namespace {

using nlohmann::json;

// A missing id is written as null, not left out: {"meeting_id": null, "state": "no_meeting"}.
records::Json finish_reply(std::optional<std::string> meeting_id, std::string_view state) {
  records::Json reply = records::Json::object();
  reply["meeting_id"] = meeting_id ? records::Json(*meeting_id) : records::Json(nullptr);
  reply["state"] = std::string(state);
  return reply;
}

TaskClock finish_clock(shell::App& app) {
  if (auto managed = app.try_state<MeetingFinishClock>()) return managed->clock;
  return steady_task_clock();
}

json finish_checkpoint(std::uint32_t duration_sec) {
  return json{{"type", "checkpoint"}, {"duration_sec", duration_sec}, {"finish_requested", true}};
}

// Takes the state lock itself; code that already holds it calls clear_finish_mark directly.
void clear_mark(records::AppState& state, const std::string& meeting_id, bool release) {
  auto inner = state.lock();
  clear_finish_mark(*inner, meeting_id, release);
}

// Step 6: the checkpoint under the recovery lock, or, while that lock is
// busy, a journal that already records the finish request refreshed in place.
shell::Task<Result<DurableStep>> durable_finish_step(std::shared_ptr<shell::App> app, std::string meeting_id, std::uint32_t duration_sec) {
  auto identify = [app] { return account::session_identity(*app); };
  auto owner = co_await account::blocking_result(*app, std::move(identify));
  if (!owner) co_return err(owner.error());
  if (!history::is_valid_meeting_id(meeting_id)) co_return err("invalid recovery meeting");
  auto registry = history::recovery_registry(*app);
  auto checkpoint = [registry, owner = owner.value(), meeting_id, duration_sec] {
    return durable_checkpoint(*registry, owner, meeting_id, duration_sec);
  };

  auto& lock = registry->recovery_work_lock();
  // The guard takes over the lock that try_lock got. The checkpoint is awaited before the
  // coroutine's locals go, so the lock is held until the write has ended.
  if (lock.try_lock()) {
    AsyncMutex::Guard guard(&lock);
    co_return co_await account::blocking_result(*app, std::move(checkpoint));
  }
  // Only a journal that is already open is touched without the recovery lock. An empty result
  // means this shortcut does not apply; an error inside it is final and is not followed by another
  // try.
  auto refresh = [registry, owner = owner.value(), meeting_id, duration_sec]() -> std::optional<Result<DurableStep>> {
    auto journal = history::find_open_journal(*registry, owner, meeting_id);
    if (!journal) return std::nullopt;
    return refresh_finish_intent(**journal, duration_sec);
  };
  auto refreshed = co_await account::blocking_result(*app, std::move(refresh));
  if (refreshed) co_return std::move(*refreshed);
  // With no shortcut the command queues behind the other recovery work and then writes the full
  // checkpoint.
  auto guard = co_await lock.lock();
  co_return co_await account::blocking_result(*app, std::move(checkpoint));
}

// Takes its arguments by value, because it is spawned and may outlive the command that started it.
shell::Task<void> background_finalize_task(std::shared_ptr<shell::App> app, std::string meeting_id, OneShotSender<bool> done) {
  auto result = co_await history::finalize_meeting_recovery(std::move(app), std::move(meeting_id), true, history::FinalizeMode::BestEffort);
  done.send(result.ok());
}

// The background finalize raced against the command's wait: whether it
// ended in time without error.
shell::Task<bool> finished_within_wait(std::shared_ptr<shell::App> app, const std::string& meeting_id) {
  using boost::asio::experimental::awaitable_operators::operator||;
  auto [sender, receiver] = make_oneshot<bool>();
  // Spawned, not awaited: when the wait runs out only the waiting ends, and the finalize goes on.
  shell::spawn(*app, background_finalize_task(app, meeting_id, std::move(sender)));
  history::emit_meeting_event(*app, "meeting-finish-accepted", meeting_id);
  const TaskClock clock = finish_clock(*app);
  auto waiting = receiver.async_wait();
  auto timer = clock.sleep_for(kBackgroundFinishWait);
  // The operator cancels the side that loses. Index 0 is the finalize's result, index 1 the timer.
  auto first = co_await (std::move(waiting) || std::move(timer));
  if (first.index() != 0) co_return false;
  const auto& ended = std::get<0>(first);
  co_return ended.has_value() && *ended;
}

// Step 10: the finish on the server from the client's timing.
shell::Task<Status> finish_directly(std::shared_ptr<shell::App> app, const std::string& meeting_id, std::optional<std::uint32_t> duration_sec) {
  auto token = co_await account::ensure_access_token(*app);
  if (!token) co_return err(account::token_error_message(token.failure()));
  const std::string meeting_url = account::backend_url(account::backend_base_url(), "/api/meetings/" + meeting_id);
  const history::BackendContext backend{net::http_client(), token.value()};
  auto record = co_await history::fetch_meeting_state(backend, meeting_url);
  if (!record) co_return err(record.error());
  if (!record.value()) co_return Status{};  // gone counts as finished
  auto finishing = history::finish_meeting_and_read_times(duration_sec, *record.value(), backend, meeting_url, true);
  co_return co_await std::move(finishing);
}

// All four conditions are read under one lock, so they describe the same moment. One outstanding
// outcome receiver is enough to hold back the direct finish.
bool capture_settled(records::AppState& state) {
  auto inner = state.lock();
  return !inner->capture_status.running && !inner->capture_busy && inner->outcome_receivers.empty() && !inner->persistence_failed;
}

}  // namespace

// The caller holds the state lock. If another meeting has been bound meanwhile, nothing changes,
// so a late finish of meeting A cannot clear the mark or the binding of meeting B.
void clear_finish_mark(records::AppStateInner& state, std::string_view meeting_id, bool release) {
  if (!state.current_meeting_id) {
    state.finish_in_progress = false;
  } else if (*state.current_meeting_id == meeting_id) {
    state.finish_in_progress = false;
    if (release) state.current_meeting_id.reset();
  }
}

// Yields kind 2 without a journal, 0 when the finish request itself was recorded, and 1 when only
// the duration was. The duration returned is read from the journal's state after the append.
Result<DurableStep> durable_checkpoint(history::RecoveryRegistry& registry, const std::string& owner_id, const std::string& meeting_id,
                                       std::uint32_t duration_sec) {
  auto exists = history::journal_exists(registry, owner_id, meeting_id);
  if (!exists) return err(exists.error());
  if (!exists.value()) return DurableStep{2, 0};
  auto journal = history::open_recovery_journal(registry, owner_id, meeting_id);
  if (!journal) return err(journal.error());
  auto locked = journal.value()->lock();
  // An append to a journal that is not durable must not pass for a recorded finish, so the step
  // fails here.
  if (!locked->durable()) return err("durable journal unavailable");
  if (locked->state.capture_v2_seen) {
    if (auto appended = history::append_recovery_record(*locked, finish_checkpoint(duration_sec)); !appended) return err(appended.error());
    return DurableStep{0, locked->state.duration_sec};
  }
  const json checkpoint{{"type", "checkpoint"}, {"duration_sec", duration_sec}};
  if (auto appended = history::append_recovery_record(*locked, checkpoint); !appended) return err(appended.error());
  return DurableStep{1, locked->state.duration_sec};
}

// Returns nothing when the journal does not already hold a durable finish request. The recorded
// duration is not lowered: with 120 in the journal, a request for 90 appends nothing and yields
// 120, while one for 150 appends a checkpoint first.
std::optional<Result<DurableStep>> refresh_finish_intent(history::SharedRecoveryJournal& journal, std::uint32_t duration_sec) {
  auto locked = journal.lock();
  if (!locked->durable() || !locked->state.capture_v2_seen || !locked->state.finish_requested) return std::nullopt;
  if (locked->state.duration_sec < duration_sec) {
    if (auto appended = history::append_recovery_record(*locked, finish_checkpoint(duration_sec)); !appended)
      return Result<DurableStep>(err(appended.error()));
  }
  return Result<DurableStep>(DurableStep{0, locked->state.duration_sec});
}

shell::Task<records::JsonResult> finish_current_meeting(records::CommandContext ctx, std::shared_ptr<records::AppState> state,
                                                        std::optional<std::uint32_t> duration_sec, bool open_detail) {
  auto app = ctx.app;
  // 1-4: claim the bound meeting, or give up a pending start.
  std::string meeting_id;
  std::optional<std::uint64_t> marker;
  {
    // Declared outside the locked block so that the waiters are woken after the state lock is
    // released.
    std::shared_ptr<Notifier> abandoned;
    {
      auto inner = state->lock();
      if (inner->finish_in_progress) co_return err(std::string(kFinishRunningText));
      if (!inner->current_meeting_id) {
        // A start that has not bound a meeting yet is called off here; the waiters are notified
        // below and the reply is "no_meeting".
        if (inner->pending_start) {
          inner->pending_start = false;
          inner->pending_autostart.reset();
          abandoned = inner->bind_notifier;
        }
      } else {
        meeting_id = *inner->current_meeting_id;
        // Refused before the mark is set, so there is nothing to undo on this exit.
        if (inner->capture_status.running) co_return err(std::string(kStopCaptureFirstText));
        inner->finish_in_progress = true;
        // Noted at the claim and handed to record_finish_outcome at the end of the direct path.
        marker = history::active_capture_for_meeting(*inner, meeting_id);
      }
    }
    if (meeting_id.empty()) {
      if (abandoned) abandoned->notify_waiters();
      co_return finish_reply(std::nullopt, "no_meeting");
    }
  }

  // 5-7: the durable finish intent, between two looks at the account session.
  auto snapshot = [app] { return account::recovery_owner_snapshot(*app); };
  auto owner = co_await account::blocking_result(*app, std::move(snapshot));
  if (!owner) {
    // Without release the meeting stays bound, so the finish can be asked for again.
    clear_mark(*state, meeting_id, false);
    co_return err(owner.error());
  }
  // A missing duration goes into the journal as 0, but stays missing for the direct path unless
  // the journal supplies one.
  auto stepping = durable_finish_step(app, meeting_id, duration_sec.value_or(0));
  auto step = co_await std::move(stepping);
  if (!step) {
    clear_mark(*state, meeting_id, false);
    co_return err(std::string(kFinishNotDurableText));
  }
  // Compares both the owner id and the session epoch of the snapshot with the session at the time
  // of the call.
  auto session_still = [app, owner = owner.value()]() { return account::recovery_session_matches(app, owner.owner_id, owner.session_epoch); };
  if (!co_await session_still()) {
    clear_mark(*state, meeting_id, false);
    co_return err("recovery session changed");
  }

  // 8: an older journal's own duration wins when it is larger.
  std::optional<std::uint32_t> send_duration = duration_sec;
  // With 90 asked and 120 in the journal, 120 is sent; with nothing asked, 120 as well. A journal
  // at 0 leaves the request as it was.
  if (step->kind == 1 && step->journal_duration_sec != 0)
    send_duration = duration_sec ? std::max(*duration_sec, step->journal_duration_sec) : step->journal_duration_sec;

  if (step->kind == 0) {
    auto racing = finished_within_wait(app, meeting_id);
    const bool finished = co_await std::move(racing);
    // Checked before the meeting is released: after a session change the mark goes, but the
    // binding and finish_accepted are left alone.
    if (!co_await session_still()) {
      clear_mark(*state, meeting_id, false);
      co_return err("recovery session changed");
    }
    {
      auto inner = state->lock();
      // Done in the same locked section as finish_accepted, so no reader of the state sees the
      // meeting released without the finish accepted.
      clear_finish_mark(*inner, meeting_id, true);
      inner->finish_accepted = true;
    }
    refresh_meeting_windows(*app, false);
    // A finalize that failed and one still running both leave `finished` false: the reply is
    // "saving" and no detail view is opened.
    if (finished && open_detail) app->emit("open-meeting", records::Json(meeting_id));
    co_return finish_reply(meeting_id, finished ? "finished" : "saving");
  }

  // No finish request is recorded on this path, so it goes on only when capture has nothing
  // running or outstanding.
  if (!capture_settled(*state)) {
    clear_mark(*state, meeting_id, false);
    co_return err(std::string(kFinishNotDurableText));
  }
  auto finishing = finish_directly(app, meeting_id, send_duration);
  auto finished = co_await std::move(finishing);
  if (!finished) {
    clear_mark(*state, meeting_id, false);
    co_return err(finished.error());
  }
  // The server has finished the meeting by now. The mark is cleared in either case, but the
  // meeting is unbound only for the session that asked.
  const bool same_session = co_await session_still();
  clear_mark(*state, meeting_id, same_session);
  if (!same_session) co_return err("recovery session changed");
  // The result of this local record is dropped, so its failure does not turn a meeting finished on
  // the server into an error.
  auto complete = [app, owner_id = owner->owner_id, meeting_id, marker] {
    return history::record_finish_outcome(*app, owner_id, meeting_id, marker);
  };
  (void)co_await account::blocking_result(*app, std::move(complete));
  // Looked at once more after the blocking task, so that the window refresh and the events do not
  // reach a different session.
  if (!co_await session_still()) co_return err("recovery session changed");
  refresh_meeting_windows(*app, false);
  history::emit_meeting_finished(*app, meeting_id);
  if (open_detail) app->emit("open-meeting", records::Json(meeting_id));
  co_return finish_reply(meeting_id, "finished");
}

}  // namespace briva::meeting
