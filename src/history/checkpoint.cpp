/*
 * Turns one checkpoint call into one journal record: the meeting id is copied from AppState, then
 * a job on the blocking pool opens that meeting's journal and appends to it. The record goes to
 * the meeting that was current at the call, even if another one starts before the job runs.
 */
#include "history/checkpoint.hpp"

#include <nlohmann/json.hpp>

#include "account/blocking_task.hpp"
#include "history/app_recovery_registry.hpp"
#include "records/app_state.hpp"

namespace briva::history {

namespace {

Status append_checkpoint(shell::App& app, const std::string& meeting_id, std::uint32_t duration_sec, bool finish_requested) {
  if (finish_requested) {
    // This handle serves only the check and goes out of scope before the journal is opened again
    // for the append. A finish is refused here before anything is written, so a rejected intent
    // leaves no record.
    auto journal = open_journal_for_signed_in_user(app, meeting_id);
    if (!journal) return err("durable journal unavailable");
    if (!journal.value()->lock()->state.capture_v2_seen) return err("capture has not provided journaled transcript events");
  }
  auto journal = open_journal_for_signed_in_user(app, meeting_id);
  // From here on, a failed open and a failed append give the same user-facing text.
  if (!journal) return err(std::string(kCheckpointFailedText));
  // Held until the function returns, so no other holder of this lock can write between taking it
  // and the append.
  auto locked = journal.value()->lock();
  const nlohmann::json record{{"type", "checkpoint"}, {"duration_sec", duration_sec}, {"finish_requested", finish_requested}};
  if (!append_recovery_record(*locked, record)) return err(std::string(kCheckpointFailedText));
  return {};
}

}  // namespace

shell::Task<Status> checkpoint_meeting(std::shared_ptr<shell::App> app, std::string window_label, std::uint32_t duration_sec,
                                       bool finish_requested) {
  if (window_label != "main") co_return err("overlay window only");
  std::optional<std::string> meeting_id;
  if (auto state = app->try_state<records::AppState>()) meeting_id = state->lock()->current_meeting_id;
  if (!meeting_id) co_return err("active meeting unavailable");
  auto append = [app, meeting = *meeting_id, duration_sec, finish_requested] {
    return append_checkpoint(*app, meeting, duration_sec, finish_requested);
  };
  auto appended = co_await account::on_blocking_pool(app->blocking_executor(), std::move(append));
  co_return std::move(*appended);
}

}  // namespace briva::history
