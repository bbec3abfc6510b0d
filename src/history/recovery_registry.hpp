#pragma once
// The process-wide recovery registries, owned by one managed state that
// lives for the process: the open journals (journal identity -> one shared
// journal behind its own mutex), the owners whose account was deleted, the
// meetings whose finish is in flight, and the recovery work lock.
//
// Lock order: deleted owners, then open journals, then a journal's mutex.
// Opening holds the first two for the whole opening (credential store and
// file read included), so concurrent first opens share one object. Code
// holding a journal's mutex never takes a registry lock. The finish set's
// lock is a leaf.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/async_mutex.hpp"
#include "base/result.hpp"
#include "history/recovery_journal.hpp"
#include "platform/credential_store.hpp"
#include "platform/services.hpp"

namespace briva::history {

// One open journal shared by everyone who works on its meeting.
class SharedRecoveryJournal {
 public:
  explicit SharedRecoveryJournal(RecoveryJournal journal);
  SharedRecoveryJournal(const SharedRecoveryJournal&) = delete;
  SharedRecoveryJournal& operator=(const SharedRecoveryJournal&) = delete;

  // The journal under its mutex, for as long as this lives.
  class Locked {
   public:
    explicit Locked(SharedRecoveryJournal& shared) : lock_(shared.mutex_), journal_(&shared.journal_) {}
    RecoveryJournal& operator*() const { return *journal_; }
    RecoveryJournal* operator->() const { return journal_; }

   private:
    std::unique_lock<std::mutex> lock_;
    RecoveryJournal* journal_;
  };
  Locked lock() { return Locked(*this); }

  const std::string& identity() const { return identity_; }
  // Under the journal's mutex: a finish was requested and everything the
  // journal holds is on disk.
  bool holds_durable_finish_intent();

 private:
  const std::string identity_;
  std::mutex mutex_;
  RecoveryJournal journal_;
};

using RecoveryJournalHandle = std::shared_ptr<SharedRecoveryJournal>;

struct RecoveryRegistryDeps {
  std::shared_ptr<platform::Paths> paths;  // app_data_dir() holds the store root
  std::shared_ptr<platform::CredentialStore> credentials;
  std::shared_ptr<const JournalIo> io;
};

class RecoveryRegistry {
 public:
  explicit RecoveryRegistry(RecoveryRegistryDeps deps);
  RecoveryRegistry(const RecoveryRegistry&) = delete;
  RecoveryRegistry& operator=(const RecoveryRegistry&) = delete;

  const RecoveryRegistryDeps& deps() const { return deps_; }

  // Held for the whole of a recovery finalisation, a meeting finish and a
  // wipe of an owner's local data, so that these never overlap.
  AsyncMutex& recovery_work_lock() { return recovery_work_lock_; }

  // Every journal open now, for passes that repair flagged journals.
  std::vector<RecoveryJournalHandle> open_journals();

 private:
  friend Result<std::optional<RecoveryJournalHandle>> load_recovery_journal(RecoveryRegistry&, std::string_view, std::string_view, bool);
  friend void mark_recovery_owner_deleted(RecoveryRegistry&, std::string_view);
  friend bool recovery_owner_deleted(RecoveryRegistry&, std::string_view);
  friend bool recovery_owner_hash_deleted(RecoveryRegistry&, std::string_view);
  friend bool forget_recovery_journal(RecoveryRegistry&, std::string_view, std::string_view);
  friend std::optional<RecoveryJournalHandle> registered_journal(RecoveryRegistry&, std::string_view, std::string_view);
  friend bool finish_in_flight_contains(RecoveryRegistry&, std::string_view);
  friend bool mark_finish_in_flight(RecoveryRegistry&, std::string_view);
  friend void clear_finish_in_flight(RecoveryRegistry&, std::string_view);

  const RecoveryRegistryDeps deps_;
  std::mutex deleted_owners_mutex_;
  std::set<std::string> deleted_recovery_owners_;  // owner hashes
  std::mutex open_journals_mutex_;
  std::map<std::string, RecoveryJournalHandle> open_recovery_journals_;  // by journal identity
  AsyncMutex recovery_work_lock_;
  std::mutex finish_in_flight_mutex_;
  std::set<std::string> finish_in_flight_;  // meeting ids
};

// The owner's journal folder, created with missing parents.
Result<std::filesystem::path> recovery_journal_dir(RecoveryRegistry& registry, std::string_view owner_id);

// Whether the meeting's journal file exists ("invalid recovery meeting"
// for an id that is not a canonical UUID; folder errors are returned).
Result<bool> journal_exists(RecoveryRegistry& registry, std::string_view owner_id, std::string_view meeting_id);

// The shared journal, loaded, replayed and registered on first use (the
// owner's key is created on first need). With `only_existing`, nothing
// (no error) when the file is missing, and no file is created.
Result<std::optional<RecoveryJournalHandle>> load_recovery_journal(RecoveryRegistry& registry, std::string_view owner_id,
                                                                   std::string_view meeting_id, bool only_existing);
// load_recovery_journal creating the file when missing.
Result<RecoveryJournalHandle> open_recovery_journal(RecoveryRegistry& registry, std::string_view owner_id, std::string_view meeting_id);

// Account deletion: the owner opens no journal in this process any more,
// and its journals leave the registry.
void mark_recovery_owner_deleted(RecoveryRegistry& registry, std::string_view owner_id);
bool recovery_owner_deleted(RecoveryRegistry& registry, std::string_view owner_id);
// The same for an owner hash, as journal identities carry it.
bool recovery_owner_hash_deleted(RecoveryRegistry& registry, std::string_view owner_hash);
// A completed meeting: drops the registry's reference to its journal.
// Returns whether one was registered.
bool forget_recovery_journal(RecoveryRegistry& registry, std::string_view owner_id, std::string_view meeting_id);

// The meeting's journal when it is open now; never loads from disk.
std::optional<RecoveryJournalHandle> registered_journal(RecoveryRegistry& registry, std::string_view owner_id, std::string_view meeting_id);
// registered_journal, except for an owner whose account was deleted.
std::optional<RecoveryJournalHandle> find_open_journal(RecoveryRegistry& registry, std::string_view owner_id, std::string_view meeting_id);

// Meetings whose finish is running (filled and emptied by the finish flow).
bool finish_in_flight_contains(RecoveryRegistry& registry, std::string_view meeting_id);
// True when the meeting was not in the set before.
bool mark_finish_in_flight(RecoveryRegistry& registry, std::string_view meeting_id);
void clear_finish_in_flight(RecoveryRegistry& registry, std::string_view meeting_id);

}  // namespace briva::history
