/*
 * Wipes one owner in a fixed order: block new journals, remove the folder, delete the key. The
 * first failure ends the wipe, so a folder that cannot be removed leaves the key in place while
 * the owner stays marked as deleted. The wipe can be called again, since parts already gone count
 * as success.
 */
#include "history/local_meeting_data.hpp"

#include <filesystem>
#include <system_error>

#include "account/blocking_task.hpp"
#include "history/app_recovery_registry.hpp"
#include "history/recovery_key.hpp"
#include "history/recovery_paths.hpp"
#include "history/recovery_registry.hpp"

namespace briva::history {

namespace {

Status wipe_owner(history::RecoveryRegistry& registry, const std::string& owner_id) {
  // The same hash names both the journal folder and the credential entry.
  const auto owner_hash = history::recovery_owner_hash(owner_id);
  auto data_dir = registry.deps().paths->app_data_dir();
  // Returning here leaves the owner unmarked, as nothing has been changed yet.
  if (!data_dir) return err(data_dir.error());
  const auto folder = history::owner_folder(*data_dir, owner_hash);

  // From here on the owner opens no journal, so nothing recreates the folder.
  history::mark_recovery_owner_deleted(registry, owner_id);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec) return err(ec.message());

  auto entry = registry.deps().credentials->open(history::kRecoveryKeyService, owner_hash);
  if (!entry) return err(entry.error().text);
  auto deleted = entry.value()->delete_credential();
  if (!deleted && !deleted.error().no_entry()) return err(deleted.error().text);
  return {};
}

}  // namespace

shell::Task<Status> clear_local_meeting_data(std::shared_ptr<shell::App> app, std::string owner_id) {
  auto registry = history::recovery_registry(*app);
  // The guard lives in the coroutine's frame, so the lock is taken before the job is queued and
  // kept until its result is back.
  auto guard = co_await registry->recovery_work_lock().lock();
  auto wipe = [registry, owner_id] { return wipe_owner(*registry, owner_id); };
  auto wiped = co_await account::on_blocking_pool(app->blocking_executor(), std::move(wipe));
  co_return std::move(*wiped);
}

}  // namespace briva::history
