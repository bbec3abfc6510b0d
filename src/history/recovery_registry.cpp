/*
 * Keeps one shared object per open journal, so that everyone working on a meeting goes through the
 * same mutex and state. A load checks the deleted owners, looks for an open journal, and only then
 * fetches the key, reads the file and registers the result. Deleting an owner takes the same two
 * locks in the same order, so a load either finishes first and has its entry removed, or sees the
 * deletion and fails. The set of running finishes has its own lock and is keyed by meeting id
 * alone.
 */
#include "history/recovery_registry.hpp"

#include <system_error>

#include "history/recovery_key.hpp"
#include "history/recovery_paths.hpp"
#include "logging/log.hpp"

namespace briva::history {

namespace {

constexpr std::string_view kRecoveryRegistryLogTarget = "briva_assistant_lib::meeting_recovery";

Result<std::filesystem::path> owner_folder_for_hash(RecoveryRegistry& registry, std::string_view owner_hash) {
  auto data_dir = registry.deps().paths->app_data_dir();
  if (!data_dir) return err(data_dir.error());
  auto folder = owner_folder(*data_dir, owner_hash);
  // Runs on each call, so even a mere lookup of a journal's path creates the owner's folder.
  if (auto created = registry.deps().io->files->create_directories(folder); !created) return err(created.error().text);
  return folder;
}

// Temporary siblings left by a rewrite that a crash interrupted; only
// called while the journal is not open, so no rewrite of it is running.
void remove_leftover_siblings(RecoveryRegistry& registry, const std::filesystem::path& folder, std::string_view meeting_id) {
  const std::string compact = std::string(meeting_id) + ".compact-";
  const std::string reset = std::string(meeting_id) + ".reset-";
  std::error_code ec;
  // Paths are gathered first and removed afterwards, because deleting entries during a directory
  // iteration leaves it unspecified what the iterator still sees.
  std::vector<std::filesystem::path> leftovers;
  // A listing error just ends the loop; the siblings found up to then are still removed.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.starts_with(compact) || name.starts_with(reset)) leftovers.push_back(it->path());
  }
  for (const auto& path : leftovers) {
    if (auto removed = registry.deps().io->files->remove_file(path); !removed)
      log::warn(kRecoveryRegistryLogTarget, "recovery: leftover journal sibling not removed (non-fatal)", {{"error", removed.error().text}});
  }
}

}  // namespace

// identity_ is declared before journal_, so it is copied before the journal is moved from. Being
// constant, it can be read without the mutex.
SharedRecoveryJournal::SharedRecoveryJournal(RecoveryJournal journal) : identity_(journal.identity), journal_(std::move(journal)) {}

bool SharedRecoveryJournal::holds_durable_finish_intent() {
  // One lock spans both reads, so the request and the durability describe the same moment.
  auto journal = lock();
  return journal->state.finish_requested && journal->durable();
}

RecoveryRegistry::RecoveryRegistry(RecoveryRegistryDeps deps) : deps_(std::move(deps)) {}

std::vector<RecoveryJournalHandle> RecoveryRegistry::open_journals() {
  std::lock_guard lock(open_journals_mutex_);
  std::vector<RecoveryJournalHandle> journals;
  journals.reserve(open_recovery_journals_.size());
  // Copies of the handles are returned, so callers can lock journals after the registry mutex is
  // released, and a journal forgotten meanwhile stays alive for them.
  for (const auto& [identity, journal] : open_recovery_journals_) journals.push_back(journal);
  return journals;
}

Result<std::filesystem::path> recovery_journal_dir(RecoveryRegistry& registry, std::string_view owner_id) {
  return owner_folder_for_hash(registry, recovery_owner_hash(owner_id));
}

Result<bool> journal_exists(RecoveryRegistry& registry, std::string_view owner_id, std::string_view meeting_id) {
  if (!is_valid_meeting_id(meeting_id)) return err("invalid recovery meeting");
  auto folder = recovery_journal_dir(registry, owner_id);
  if (!folder) return err(folder.error());
  // A size that cannot be read counts as a missing file, not as an error.
  return static_cast<bool>(registry.deps().io->files->file_size(journal_path(*folder, meeting_id)));
}

Result<std::optional<RecoveryJournalHandle>> load_recovery_journal(RecoveryRegistry& registry, std::string_view owner_id,
                                                                   std::string_view meeting_id, bool only_existing) {
  // Checked before the id becomes part of a path: 36 hexadecimal digits and hyphens leave no room
  // for a separator or "..".
  if (!is_valid_meeting_id(meeting_id)) return err("invalid recovery meeting");
  const auto owner_hash = recovery_owner_hash(owner_id);
  // Held until the return, so an owner cannot be marked deleted between this check and the
  // registration of its journal.
  std::lock_guard deleted(registry.deleted_owners_mutex_);
  if (registry.deleted_recovery_owners_.contains(owner_hash)) return err("recovery owner was deleted");

  auto identity = journal_identity(owner_hash, meeting_id);
  std::lock_guard open(registry.open_journals_mutex_);
  auto folder = owner_folder_for_hash(registry, owner_hash);
  if (!folder) return err(folder.error());
  const auto path = journal_path(*folder, meeting_id);
  // Comes before the registry lookup, so a journal that is still registered but whose file is gone
  // also yields nothing here.
  if (only_existing && !registry.deps().io->files->file_size(path)) return std::optional<RecoveryJournalHandle>();

  if (auto known = registry.open_recovery_journals_.find(identity); known != registry.open_recovery_journals_.end())
    return std::optional<RecoveryJournalHandle>(known->second);

  auto key = obtain_recovery_key(*registry.deps().credentials, owner_hash);
  if (!key) return err(key.error());
  // Must stay below the lookup above: a registered journal may have a rewrite running, and its
  // temporary file would be deleted.
  remove_leftover_siblings(registry, *folder, meeting_id);
  auto journal = read_recovery_journal(registry.deps().io, path, *key, identity);
  if (!journal) return err(journal.error());
  auto shared = std::make_shared<SharedRecoveryJournal>(std::move(journal.value()));
  // Registered only after a successful read, so a failed load leaves no entry and the next call
  // tries again.
  registry.open_recovery_journals_.emplace(std::move(identity), shared);
  return std::optional<RecoveryJournalHandle>(std::move(shared));
}

Result<RecoveryJournalHandle> open_recovery_journal(RecoveryRegistry& registry, std::string_view owner_id, std::string_view meeting_id) {
  auto loaded = load_recovery_journal(registry, owner_id, meeting_id, false);
  if (!loaded) return err(loaded.error());
  // With only_existing false, a load gives a journal or an error; the check guards the dereference
  // below.
  if (!loaded.value()) return err("recovery journal unavailable");
  return std::move(*loaded.value());
}

void mark_recovery_owner_deleted(RecoveryRegistry& registry, std::string_view owner_id) {
  const auto owner_hash = recovery_owner_hash(owner_id);
  std::lock_guard deleted(registry.deleted_owners_mutex_);
  // Both locks are held together from here, in the order a load takes them. Handles already given
  // out stay usable; only the registry lets go of them.
  registry.deleted_recovery_owners_.insert(owner_hash);
  std::lock_guard open(registry.open_journals_mutex_);
  // The slash ends the prefix, so only identities with exactly this owner hash match.
  const std::string prefix = owner_hash + "/";
  std::erase_if(registry.open_recovery_journals_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

bool recovery_owner_deleted(RecoveryRegistry& registry, std::string_view owner_id) {
  return recovery_owner_hash_deleted(registry, recovery_owner_hash(owner_id));
}

bool recovery_owner_hash_deleted(RecoveryRegistry& registry, std::string_view owner_hash) {
  std::lock_guard deleted(registry.deleted_owners_mutex_);
  return registry.deleted_recovery_owners_.contains(std::string(owner_hash));
}

bool forget_recovery_journal(RecoveryRegistry& registry, std::string_view owner_id, std::string_view meeting_id) {
  std::lock_guard open(registry.open_journals_mutex_);
  // Only the registry entry goes: the file stays, and a later load would read it into a new
  // object.
  return registry.open_recovery_journals_.erase(journal_identity(recovery_owner_hash(owner_id), meeting_id)) > 0;
}

std::optional<RecoveryJournalHandle> registered_journal(RecoveryRegistry& registry, std::string_view owner_id, std::string_view meeting_id) {
  std::lock_guard open(registry.open_journals_mutex_);
  auto found = registry.open_recovery_journals_.find(journal_identity(recovery_owner_hash(owner_id), meeting_id));
  if (found == registry.open_recovery_journals_.end()) return std::nullopt;
  return found->second;
}

std::optional<RecoveryJournalHandle> find_open_journal(RecoveryRegistry& registry, std::string_view owner_id, std::string_view meeting_id) {
  // The two locks are taken one after the other. A deletion that falls between them also empties
  // the registry of this owner's journals, so the lookup then finds nothing.
  if (recovery_owner_deleted(registry, owner_id)) return std::nullopt;
  return registered_journal(registry, owner_id, meeting_id);
}

bool finish_in_flight_contains(RecoveryRegistry& registry, std::string_view meeting_id) {
  std::lock_guard lock(registry.finish_in_flight_mutex_);
  return registry.finish_in_flight_.contains(std::string(meeting_id));
}

bool mark_finish_in_flight(RecoveryRegistry& registry, std::string_view meeting_id) {
  std::lock_guard lock(registry.finish_in_flight_mutex_);
  // Test and insertion happen under one lock, so of two callers racing for a meeting only one gets
  // true.
  return registry.finish_in_flight_.insert(std::string(meeting_id)).second;
}

void clear_finish_in_flight(RecoveryRegistry& registry, std::string_view meeting_id) {
  std::lock_guard lock(registry.finish_in_flight_mutex_);
  registry.finish_in_flight_.erase(std::string(meeting_id));
}

}  // namespace briva::history
