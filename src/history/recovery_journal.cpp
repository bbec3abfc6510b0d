/*
 * Keeps a journal file and its in-memory state in step by appending one sealed frame per record,
 * and shrinks the file when it grows. An append validates the record, merges it into the state,
 * queues it as pending, then writes and flushes its frame; the queue is emptied only after the
 * flush. A failure on that path flags the journal, and later records are then only collected until
 * a reopen replays the file and appends them. Compaction writes the state's canonical records to a
 * sibling file and renames it over the journal, either at once or a step per append. A reset after
 * a clear builds its replacement the same way, through a sibling and a rename.
 */
#include "history/recovery_journal.hpp"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

#include "history/recovery_compaction.hpp"
#include "history/recovery_paths.hpp"
#include "logging/log.hpp"

namespace briva::history {

namespace {

using nlohmann::json;

constexpr std::string_view kLogTarget = "briva_assistant_lib::meeting_recovery";
constexpr std::size_t kCompactionBufferBytes = 8192;
constexpr std::array<std::chrono::milliseconds, 3> kTransientWaits{std::chrono::milliseconds(10), std::chrono::milliseconds(30),
                                                                     std::chrono::milliseconds(60)};

// Runs `attempt` until it succeeds, fails for good, or failed transiently
// four times; waits 10, 30 and 60 ms between attempts.
template <class Attempt>
auto with_transient_retries(const JournalIo& io, Attempt attempt) {
  // The index counts the failures so far, so the fourth meets i == 3 and its error goes back
  // unchanged. The waits add up to at most 100 ms, spent with the caller's lock held.
  for (std::size_t i = 0;; ++i) {
    auto result = attempt();
    if (result || !result.error().transient || i == kTransientWaits.size()) return result;
    io.sleep(kTransientWaits[i]);
  }
}

// Returns the error it is given, so a caller can flag and fail in one statement. Whatever is in
// `pending` stays there for the next reopen.
Status flagged(RecoveryJournal& journal, std::string text) {
  journal.needs_reopen = true;
  journal.rewrite.reset();  // its records would miss what is pending
  return err(std::move(text));
}

// A record with no "type", or with one that is not a string, counts as no checkpoint instead of
// throwing.
bool is_checkpoint(const RecoveryRecord& record) {
  const auto type = record.find("type");
  return type != record.end() && type->is_string() && type->get_ref<const std::string&>() == "checkpoint";
}

json checkpoint_of(const RecoveryState& state) {
  return json{{"type", "checkpoint"},
              {"duration_sec", state.duration_sec},
              {"finish_requested", state.finish_requested},
              {"capture_v2_seen", state.capture_v2_seen}};
}

Status append_while_flagged(RecoveryJournal& journal, const RecoveryRecord& record) {
  // The merge works on a copy, so a refused record changes neither the state nor the pending list.
  auto merged = journal.state;
  if (auto applied = apply_recovery_record(merged, record); !applied) return applied;
  journal.state = std::move(merged);
  // Only neighbours coalesce, because a checkpoint must keep its place among the frames and resets
  // around it. With a frame and a checkpoint pending, another checkpoint replaces the second
  // entry, and the list stays at two. The replacement is built from the merged state, so it
  // reflects both checkpoints.
  if (is_checkpoint(record) && !journal.pending.empty() && is_checkpoint(journal.pending.back())) {
    journal.pending.back() = checkpoint_of(journal.state);
  } else {
    journal.pending.push_back(record);
  }
  // The record was accepted but is only in memory, so the caller still gets an error.
  return err("recovery journal requires reopening");
}

// Writes through a fixed buffer and counts what was written.
class BufferedWriter {
 public:
  // The file is held by reference and must outlive the writer. There is no flush on destruction:
  // bytes still buffered are lost unless flush() is called.
  explicit BufferedWriter(platform::JournalFile& file) : file_(file) {}
  Status write(std::string_view bytes) {
    buffer_.append(bytes);
    written_ += bytes.size();
    if (written_ > kMaxJournalBytes) return err("recovery journal exceeds its size limit");
    // The buffer may pass 8192 bytes before it goes out: frames of 5000 and 4000 bytes leave as
    // one write of 9000.
    if (buffer_.size() >= kCompactionBufferBytes) return flush();
    return {};
  }
  Status flush() {
    if (buffer_.empty()) return {};
    auto done = file_.write_all(buffer_);
    buffer_.clear();
    if (!done) return err(done.error().text);
    return {};
  }
  std::uint64_t written() const { return written_; }

 private:
  platform::JournalFile& file_;
  std::string buffer_;
  std::uint64_t written_ = 0;
};

// On failure the temporary file may be left behind, and the caller removes it. On success the file
// is flushed and its handle is released on return, before the caller renames it.
Result<std::uint64_t> write_compacted(RecoveryJournal& journal, const std::filesystem::path& temporary) {
  auto records = compacted_records(journal.state);
  if (!records) return err(records.error());
  auto created = journal.io->files->create_exclusive(temporary);
  if (!created) return err(created.error().text);
  auto& file = *created.value();
  BufferedWriter writer(file);
  for (const auto& record : *records) {
    auto frame = seal_recovery_record(journal.key, journal.identity, record);
    if (!frame) return err(frame.error());
    if (auto written = writer.write(*frame); !written) return err(written.error());
  }
  if (auto flushed = writer.flush(); !flushed) return err(flushed.error());
  if (writer.written() > kMaxJournalBytes) return err("recovery journal exceeds its size limit");
  // The flush has to come before the rename, or a power cut could leave the journal's name on
  // contents that never reached the disk.
  if (auto synced = file.sync(); !synced) return err(synced.error().text);
  return writer.written();
}

Status replace_with_retries(const JournalIo& io, const std::filesystem::path& from, const std::filesystem::path& to) {
  auto replaced = with_transient_retries(io, [&] { return io.files->replace(from, to); });
  if (!replaced) return err(replaced.error().text);
  return {};
}

// The next compaction waits until the file has about doubled, within 16 and 128 MiB. A compacted
// size of 5 MiB gives 16 MiB, 20 MiB gives 40 MiB, and 70 MiB gives 128 MiB.
void raise_compaction_threshold(RecoveryJournal& journal, std::uint64_t compacted_bytes) {
  journal.compaction_threshold =
      std::min<std::uint64_t>(std::max<std::uint64_t>(2 * compacted_bytes, kInitialCompactionThreshold), kMaxJournalBytes);
}

}  // namespace

// The plaintexts to seal and write, in order: the canonical records of the
// state when the rewrite began, then each record appended since.
struct JournalRewrite {
  // Shared with the journal, so that the deleter can remove the file without reaching back to the
  // journal.
  std::shared_ptr<const JournalIo> io;
  std::filesystem::path temporary;
  std::unique_ptr<platform::JournalFile> file;
  bool owns_temporary = false;  // created by this rewrite and not yet renamed
  // Kept unsealed, so that the cost of encryption is spread over the steps. An entry is emptied
  // once its frame has been built.
  std::vector<std::string> plaintexts;
  std::size_t canonical = 0;  // how many of `plaintexts` are the canonical records
  std::size_t next = 0;       // the first one not yet in the file
  // Bytes of frames so far, checked against the journal size limit and used at the end to set the
  // next threshold.
  std::uint64_t written = 0;
};

// Runs whenever a rewrite is dropped or finished. The file is closed before it is removed, since
// some platforms refuse to delete an open file; a failed removal is ignored.
void JournalRewriteEnd::operator()(JournalRewrite* rewrite) const {
  if (rewrite == nullptr) return;
  rewrite->file.reset();
  if (rewrite->owns_temporary) (void)rewrite->io->files->remove_file(rewrite->temporary);
  delete rewrite;
}

namespace {

// Costs one pass over the state; the sealing and writing is left to the
// appends.
Status begin_rewrite(RecoveryJournal& journal) {
  // Everything that can fail on the records themselves happens before the file is created, so such
  // a failure leaves nothing on disk.
  auto records = compacted_records(journal.state);
  if (!records) return err(records.error());
  std::vector<std::string> plaintexts;
  plaintexts.reserve(records->size());
  for (const auto& record : *records) {
    auto plaintext = serialize_recovery_record(record);
    if (!plaintext) return err(plaintext.error());
    plaintexts.push_back(std::move(*plaintext));
  }
  std::unique_ptr<JournalRewrite, JournalRewriteEnd> rewrite(new JournalRewrite);
  rewrite->io = journal.io;
  rewrite->temporary = journal_temporary_path(journal.path, "compact-", random_temporary_number());
  auto created = journal.io->files->create_exclusive(rewrite->temporary);
  if (!created) return err(created.error().text);
  rewrite->file = std::move(created.value());
  // Set only after the exclusive creation succeeded: if the name was already taken, the deleter
  // must not remove a file this rewrite did not create.
  rewrite->owns_temporary = true;
  rewrite->plaintexts = std::move(plaintexts);
  rewrite->canonical = rewrite->plaintexts.size();
  journal.rewrite = std::move(rewrite);
  return {};
}

// Writes and flushes the next step's frames: kRewriteStepBytes, or at
// least one record, and two once past the canonical ones so that the step
// outpaces the append that called it. Once every record is in the file,
// renames it over the journal and ends the rewrite.
Status advance_rewrite(RecoveryJournal& journal) {
  JournalRewrite& rewrite = *journal.rewrite;
  std::string frames;
  std::size_t sealed = 0;
  auto step_done = [&] {
    // Each append adds one record to the list, so writing one per step would never catch up. Take
    // ten canonical records whose frames each fill a step: the first ten steps write one each
    // while ten more records queue up. From then on each step writes two against one added, and
    // the twentieth step empties the list.
    return frames.size() >= kRewriteStepBytes && (sealed >= 2 || rewrite.next <= rewrite.canonical);
  };
  while (rewrite.next < rewrite.plaintexts.size() && !step_done()) {
    auto frame = seal_recovery_plaintext(journal.key, journal.identity, rewrite.plaintexts[rewrite.next]);
    if (!frame) return err(frame.error());
    frames += *frame;
    std::string().swap(rewrite.plaintexts[rewrite.next++]);  // written: its memory can go
    ++sealed;
  }
  rewrite.written += frames.size();
  // Checked before the write, so the sibling never grows past the limit. The caller drops the
  // rewrite on this or any other error.
  if (rewrite.written > kMaxJournalBytes) return err("recovery journal exceeds its size limit");
  if (auto done = rewrite.file->write_all(frames); !done) return err(done.error().text);
  if (auto synced = rewrite.file->sync(); !synced) return err(synced.error().text);
  if (rewrite.next < rewrite.plaintexts.size()) return {};

  // The handle is closed before the rename, which some platforms refuse for an open file.
  rewrite.file.reset();
  if (auto replaced = replace_with_retries(*journal.io, rewrite.temporary, journal.path); !replaced) return replaced;
  // The temporary name is gone after the rename, so the deleter has nothing left to remove. If the
  // rename failed, ownership stays and dropping the rewrite removes the file.
  rewrite.owns_temporary = false;
  // Must come before the reset below, which destroys the object that `rewrite` refers to.
  raise_compaction_threshold(journal, rewrite.written);
  journal.rewrite.reset();
  return {};
}

}  // namespace

std::shared_ptr<const JournalIo> default_journal_io() {
  static const auto io = std::make_shared<const JournalIo>(
      JournalIo{platform::make_journal_files(), [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }});
  return io;
}

Result<RecoveryJournal> read_recovery_journal(std::shared_ptr<const JournalIo> io, const std::filesystem::path& path,
                                              const RecoveryKey& key, std::string identity) {
  auto opened = io->files->open_or_create(path);
  if (!opened) return err(opened.error().text);
  auto& file = *opened.value();
  auto size = file.size();
  if (!size) return err(size.error().text);
  // The size is checked before reading, so an oversized file is not loaded into memory, and again
  // on the bytes actually read.
  if (size.value() > kMaxJournalBytes) return err("recovery journal exceeds its size limit");
  auto bytes = file.read_all();
  if (!bytes) return err(bytes.error().text);
  if (bytes.value().size() > kMaxJournalBytes) return err("recovery journal exceeds its size limit");

  auto scanned = scan_recovery_journal(bytes.value(), key, identity);
  if (!scanned) return err(scanned.error());
  // Without the cut, the next append would land behind the torn bytes and the scan could not reach
  // it.
  if (scanned->whole_frames_end < bytes.value().size()) {
    if (auto cut = file.truncate(scanned->whole_frames_end); !cut) return err(cut.error().text);
    if (auto synced = file.sync(); !synced) return err(synced.error().text);
    log::info(kLogTarget, "recovery: torn journal tail cut",
              {{"bytes", bytes.value().size() - scanned->whole_frames_end}, {"kept", scanned->whole_frames_end}});
  }

  // The threshold starts at its initial value whatever the file's size, so a file already above 16
  // MiB starts a rewrite on its next append.
  RecoveryJournal journal;
  journal.path = path;
  journal.identity = std::move(identity);
  journal.state = std::move(scanned->state);
  journal.key = key;
  journal.io = std::move(io);
  return journal;
}

Status append_recovery_record(RecoveryJournal& journal, const RecoveryRecord& record) {
  // Checked before anything changes: a record the journal can never write
  // must not be left pending, or no reopen could ever succeed.
  auto plaintext = serialize_recovery_record(record);
  if (!plaintext) return err(plaintext.error());
  if (journal.needs_reopen) return append_while_flagged(journal, record);

  // A record the merge refuses is not queued, so a reopen replays the file without it.
  if (auto applied = apply_recovery_record(journal.state, record); !applied) return flagged(journal, applied.error());
  // Queued before sealing and writing, so that a failure in any later step keeps the record for
  // the reopen.
  journal.pending.push_back(record);

  auto frame = seal_recovery_plaintext(journal.key, journal.identity, *plaintext);
  if (!frame) return flagged(journal, frame.error());

  const auto& io = *journal.io;
  auto current = io.files->file_size(journal.path);
  if (!current) return flagged(journal, current.error().text);
  const std::uint64_t new_size = current.value() + frame->size();

  // With compaction the record's own frame is not written at all.
  if (new_size > kMaxJournalBytes) {
    // The state already holds the record; the compacted file carries it.
    if (auto compacted = compact_recovery_journal(journal); !compacted) return flagged(journal, compacted.error());
    journal.pending.clear();
    return {};
  }

  // Only the opening is retried. Repeating a write that stopped halfway would put a second frame
  // behind a partial one, so a failed write flags the journal and leaves the partial frame for the
  // reopen to cut.
  auto opened = with_transient_retries(io, [&] { return io.files->open_for_append(journal.path); });
  if (!opened) return flagged(journal, opened.error().text);
  auto& file = *opened.value();
  if (auto written = file.write_all(*frame); !written) return flagged(journal, written.error().text);
  if (auto synced = file.sync(); !synced) return flagged(journal, synced.error().text);
  journal.pending.clear();
  // Closed here because the step below may rename the rewritten file over this path.
  opened.value().reset();

  // Only once the record is on disk may the rewrite carry it.
  Status compacting;
  // The append that crosses the threshold only starts the rewrite. Its record is not added to the
  // list, since the state it starts from already contains it.
  if (journal.rewrite) {
    journal.rewrite->plaintexts.push_back(std::move(*plaintext));
    compacting = advance_rewrite(journal);
  } else if (new_size > journal.compaction_threshold) {
    compacting = begin_rewrite(journal);
  }
  // The record is already on disk, so the append still succeeds. The threshold is unchanged after
  // a failure, and the next append that finds the file above it tries again.
  if (!compacting) {
    journal.rewrite.reset();
    log::warn(kLogTarget, "recovery: journal compaction failed (non-fatal)", {{"error", compacting.error()}});
  }
  return {};
}

Status reopen_recovery_journal(RecoveryJournal& journal) {
  auto fresh = read_recovery_journal(journal.io, journal.path, journal.key, journal.identity);
  if (!fresh) return err(fresh.error());
  for (const auto& record : journal.pending) {
    // Appends go to the fresh journal, so the old one keeps its full pending list if one fails.
    // Records written before the failure are then in the file and still pending, and the next
    // reopen appends them again.
    if (auto appended = append_recovery_record(*fresh, record); !appended) return appended;
  }
  // The fresh journal brings a cleared flag and an empty pending list.
  journal = std::move(fresh.value());
  return {};
}

Status compact_recovery_journal(RecoveryJournal& journal) {
  // A rewrite under way began from an older state, and its later rename would put that over the
  // file written here.
  journal.rewrite.reset();
  const auto& io = *journal.io;
  const auto temporary = journal_temporary_path(journal.path, "compact-", random_temporary_number());
  auto written = write_compacted(journal, temporary);
  Status done;
  if (!written) {
    done = err(written.error());
  } else {
    done = replace_with_retries(io, temporary, journal.path);
  }
  if (!done) {
    (void)io.files->remove_file(temporary);
    return done;
  }
  // The pending list and the flag are left alone; a caller that relies on the compacted file to
  // carry its record clears the list itself.
  raise_compaction_threshold(journal, written.value());
  return {};
}

Status journal_reset_after_clear(RecoveryJournal& journal, const std::optional<std::string>& clear_revision) {
  const auto& io = *journal.io;
  const auto temporary = journal_temporary_path(journal.path, "reset-", random_temporary_number());
  auto attempt = [&]() -> Result<RecoveryJournal> {
    // Exclusive first: a leftover file of that name must not be replayed.
    auto created = io.files->create_exclusive(temporary);
    if (!created) return err(created.error().text);
    // Closed because the read below opens the same path again.
    created.value().reset();
    auto fresh = read_recovery_journal(journal.io, temporary, journal.key, journal.identity);
    if (!fresh) return err(fresh.error());
    const json reset{{"type", "reset"}, {"clear_revision", clear_revision ? json(*clear_revision) : json(nullptr)}};
    if (auto appended = append_recovery_record(*fresh, reset); !appended) return err(appended.error());
    // Taken from the old journal's state, since the fresh one has replayed nothing but the reset.
    if (auto appended = append_recovery_record(*fresh, checkpoint_of(journal.state)); !appended) return err(appended.error());
    if (auto replaced = replace_with_retries(io, temporary, journal.path); !replaced) return err(replaced.error());
    // The fresh journal was read under the temporary name; without this its next append would go
    // there.
    fresh->path = journal.path;
    return fresh;
  };
  auto fresh = attempt();
  if (!fresh) {
    (void)io.files->remove_file(temporary);
    return flagged(journal, fresh.error());
  }
  // Also drops the old pending records and any rewrite under way, both of which belong to the time
  // before the clear.
  journal = std::move(fresh.value());
  return {};
}

RecoveryState snapshot_recovery_state(const RecoveryJournal& journal) { return journal.state; }

}  // namespace briva::history
