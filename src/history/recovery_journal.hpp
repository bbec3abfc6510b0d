#pragma once
// One open recovery journal and what can be done to it: read and replay
// the file, append records durably, rewrite the file compactly, start it
// over after a clear, and repair it after a failed write. Every operation
// opens the file and closes it again; callers hold the journal's mutex
// (see recovery_registry.hpp) around all of them.
//
// A journal is either in step with its file, or flagged (`needs_reopen`):
// its state then holds records that may not be on disk, kept in `pending`
// until reopen_recovery_journal writes them.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "history/recovery_journal_format.hpp"
#include "history/recovery_state.hpp"
#include "platform/journal_files.hpp"

namespace briva::history {

inline constexpr std::uint64_t kInitialCompactionThreshold = 16'777'216;  // 16 MiB
// How much of a compaction one append carries on with (see
// append_recovery_record): this many bytes of frames, at least one record.
inline constexpr std::size_t kRewriteStepBytes = 65'536;

// The file system and the waits between retries of a transient failure.
struct JournalIo {
  std::shared_ptr<platform::JournalFiles> files;
  std::function<void(std::chrono::milliseconds)> sleep;
};
// The operating system's files and real waits.
std::shared_ptr<const JournalIo> default_journal_io();

// A compaction spread over appends; ends by removing its "compact-" file
// unless it was renamed over the journal.
struct JournalRewrite;
struct JournalRewriteEnd {
  void operator()(JournalRewrite* rewrite) const;
};

struct RecoveryJournal {
  std::filesystem::path path;
  std::string identity;  // additional data of every record
  // Records merged into `state` whose frames are not known to be on disk,
  // in order of arrival.
  std::vector<RecoveryRecord> pending;
  RecoveryState state;
  RecoveryKey key;
  std::uint64_t compaction_threshold = kInitialCompactionThreshold;
  bool needs_reopen = false;
  std::shared_ptr<const JournalIo> io;
  // The compaction under way, if any.
  std::unique_ptr<JournalRewrite, JournalRewriteEnd> rewrite;

  // Everything in `state` is on disk.
  bool durable() const { return !needs_reopen && pending.empty(); }
};

// Opens (creating when missing, never truncating) and replays the file;
// cuts a torn tail off the file. Refuses a file above 128 MiB.
Result<RecoveryJournal> read_recovery_journal(std::shared_ptr<const JournalIo> io, const std::filesystem::path& path,
                                              const RecoveryKey& key, std::string identity);

// Merges one record and appends its frame with one flush to disk. An
// append that would take the file past 128 MiB compacts instead. One that
// takes it past the compaction threshold starts a compaction that the
// following appends carry on a step each (kRewriteStepBytes): the canonical
// records of the state when it began, then every record appended since, go
// to a "compact-" sibling, flushed step by step, which replaces the file
// once it holds them all. The file itself is appended to all along, so a
// crash at any moment leaves it whole; a failed compaction step is only
// logged and drops the compaction. A failed write flags the journal; while flagged,
// records are merged and collected (consecutive checkpoints coalesce) and
// the answer is "recovery journal requires reopening". A record that is
// too large or too deeply nested is refused before anything changes.
Status append_recovery_record(RecoveryJournal& journal, const RecoveryRecord& record);

// Replays the file again and appends the pending records in order; on
// success the journal is replaced in place and in step, otherwise it stays
// as it was.
Status reopen_recovery_journal(RecoveryJournal& journal);

// Rewrites the file in canonical form through a "compact-" sibling and a
// rename, at once (a compaction under way is dropped); on failure the file
// is untouched and the sibling removed.
Status compact_recovery_journal(RecoveryJournal& journal);

// Replaces the file with one that holds a "reset" with `clear_revision`
// and a "checkpoint" carrying the duration and flags. On failure the
// journal is flagged.
Status journal_reset_after_clear(RecoveryJournal& journal, const std::optional<std::string>& clear_revision);

// A deep copy for work outside the journal's lock.
RecoveryState snapshot_recovery_state(const RecoveryJournal& journal);

}  // namespace briva::history
