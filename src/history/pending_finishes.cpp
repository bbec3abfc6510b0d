/*
 * Lists the current owner's meetings whose journals on disk record a finish request.
 * list_pending_finishes does the blocking part, from the owner snapshot through the folder listing
 * to loading each journal. pending_meeting_finishes runs it as a blocking job and checks the
 * session again before it answers. The list is all or nothing: one journal that cannot be judged
 * fails the whole call, so a pending finish is not silently left out.
 */
#include "history/pending_finishes.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "account/blocking_task.hpp"
#include "account/recovery_session.hpp"
#include "history/app_recovery_registry.hpp"
#include "history/recovery_paths.hpp"
#include "history/recovery_registry.hpp"

namespace briva::history {

namespace {

// A journal whose finish request may not be on disk cannot vouch for it.
Result<bool> records_finish_request(RecoveryRegistry& registry, const std::string& owner_id, const std::string& meeting_id) {
  auto loaded = load_recovery_journal(registry, owner_id, meeting_id, true);
  if (!loaded) return err(loaded.error());
  // A load that finds no journal means no request, not a failure.
  if (!loaded.value()) return false;
  auto locked = (*loaded.value())->lock();
  // Tested before durability, so a journal that is not durable and shows no request does not fail
  // the list.
  if (!locked->state.finish_requested) return false;
  if (!locked->durable()) return err("pending finish journal is not durable");
  return true;
}

}  // namespace

Result<PendingFinishes> list_pending_finishes(shell::App& app) {
  auto owner = account::recovery_owner_snapshot(app);
  if (!owner) return err(owner.error());
  auto registry = recovery_registry(app);
  auto folder = recovery_journal_dir(*registry, owner->owner_id);
  if (!folder) return err(std::string(kLocalSaveUnreadableText));
  auto listed = list_journal_meeting_ids(*folder);
  if (!listed) return err(std::string(kLocalSaveUnreadableText));

  // The owner and epoch travel with the ids so that the caller can compare them after the job.
  PendingFinishes pending{owner->owner_id, owner->session_epoch, {}};
  for (auto& meeting_id : listed.value()) {
    auto requested = records_finish_request(*registry, owner->owner_id, meeting_id);
    if (!requested) return err(std::string(kLocalSaveUnreadableText));
    if (requested.value()) pending.meeting_ids.push_back(std::move(meeting_id));
  }
  // Makes the order independent of how the folder was listed.
  std::sort(pending.meeting_ids.begin(), pending.meeting_ids.end());
  return pending;
}

shell::Task<records::JsonResult> pending_meeting_finishes(records::CommandContext ctx) {
  auto app = ctx.app;
  auto list = [app] { return list_pending_finishes(*app); };
  Result<PendingFinishes> listed = err(std::string(kLocalSaveUnreadableText));
  try {
    listed = co_await account::blocking_result(*app, std::move(list));
  } catch (const std::exception&) {
    // The blocking job itself failed.
    co_return err(std::string(kLocalSaveUnreadableText));
  }
  if (!listed) co_return err(listed.error());
  // The account may have changed while the job ran; its ids must then not be handed to the new
  // session.
  auto matches = account::recovery_session_matches(app, listed->owner_id, listed->session_epoch);
  if (!co_await std::move(matches)) co_return err("recovery session changed");
  co_return records::Json(listed->meeting_ids);
}

}  // namespace briva::history
