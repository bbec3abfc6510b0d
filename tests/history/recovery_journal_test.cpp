// Journal operations on real files with injected failures: appends and the
// needs-reopen flag, transient retries, reopening, compaction and the
// rewrite after a clear.
#include <gtest/gtest.h>

#include "history/recovery_compaction.hpp"
#include "history/recovery_journal.hpp"
#include "journal_test_support.hpp"
#include "support/test_shell.hpp"

namespace briva::testing {
namespace {

using namespace std::chrono_literals;
using history::append_recovery_record;

// Counts direct children only, without descending, and the iterator skips the dot entries. The
// journal itself is one entry, so 1 means no leftovers and 2 means a compaction sibling is
// present.
std::size_t folder_entries(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

// Each test gets a new fixture, so its folder, injected failures and counters start fresh. Checks
// look at three views of one journal: the in-memory state, the raw records in the file, and the
// state a second reader builds by replaying that file.
class RecoveryJournalTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so tests can use the journal without
  // checking that it opened. The file does not exist yet; reading it creates it.
  void SetUp() override {
    auto opened = history::read_recovery_journal(io_.io(), path(), key_, kTestIdentity);
    ASSERT_TRUE(opened) << opened.error();
    journal_ = std::move(opened.value());
  }
  std::filesystem::path path() const { return dir_.path() / "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c.journal"; }
  // Replays the file into a separate journal and leaves journal_ alone, so comparing the two
  // states shows whether the disk can reproduce memory. A failed read is recorded as a test
  // failure and yields an empty state, which lets the caller's comparison still run.
  history::RecoveryState reread() {
    auto fresh = history::read_recovery_journal(io_.io(), path(), key_, kTestIdentity);
    EXPECT_TRUE(fresh) << fresh.error();
    return fresh ? fresh->state : history::RecoveryState{};
  }
  // Returns the records one by one in file order, before any merging. Use this to check what was
  // written and in which order, and reread() to check what it adds up to.
  std::vector<json> on_disk() { return file_records(path(), key_, kTestIdentity); }
  // A frame of stream A with one confirmed token and a draft.
  static json words(int n, const std::string& stream = kStreamA) {
    // For n = 2 this gives event id e1002, text "word 2", time 2000 and a segment id ending in
    // ":2", followed by a draft with an empty id. Different values of n never collide on an event
    // id, while repeating the same n and stream gives an identical record.
    return frame(stream, "M",
                 json::array({token("e" + std::to_string(1000 + n), "word " + std::to_string(n), 1000ULL * n, std::string(stream) + ":" + std::to_string(n)),
                              token("", "draft " + std::to_string(n))}));
  }

  TempDir dir_;
  TestIo io_;
  history::RecoveryKey key_ = test_key();
  // Declared last and so destroyed first, while the folder and the io objects still exist for any
  // compaction sibling that has to be removed.
  history::RecoveryJournal journal_;
};

TEST_F(RecoveryJournalTest, OpeningCreatesAnEmptyFile) {
  EXPECT_TRUE(std::filesystem::exists(path()));
  EXPECT_EQ(std::filesystem::file_size(path()), 0u);
  EXPECT_TRUE(journal_.durable());
  // 16 MiB is the default; tests that want a compaction early lower this field themselves.
  EXPECT_EQ(journal_.compaction_threshold, 16'777'216u);
}

TEST_F(RecoveryJournalTest, AppendedRecordsReplayToTheSameState) {
  ASSERT_TRUE(append_recovery_record(journal_, words(1)));
  ASSERT_TRUE(append_recovery_record(journal_, checkpoint(30, true)));
  ASSERT_TRUE(append_recovery_record(journal_, words(2, kStreamB)));
  EXPECT_TRUE(journal_.durable());
  EXPECT_EQ(on_disk().size(), 3u);
  EXPECT_TRUE(history::same_recovery_content(reread(), journal_.state));
  // One open per append: the file is opened anew for each record, and reading the journal in SetUp
  // does not count as an append open.
  EXPECT_EQ(io_.files->append_opens, 3);
}

TEST_F(RecoveryJournalTest, FailedWriteFlagsAndReopenWritesPendingRecordsInOrder) {
  ASSERT_TRUE(append_recovery_record(journal_, words(1)));
  // The first value is how many calls will fail, the second the error they report; later calls
  // succeed again.
  io_.files->fail_append_write = {1, "write: No space left on device"};
  const auto failed = append_recovery_record(journal_, words(2));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "write: No space left on device");
  EXPECT_TRUE(journal_.needs_reopen);
  // The merge into the state comes before the write, so a failed write leaves memory ahead of the
  // file. The pending list is what closes that gap on reopening.
  EXPECT_EQ(journal_.state.confirmed.count("e1002"), 1u) << "the state already holds the record";

  // While flagged: merged, collected, not written; checkpoints coalesce.
  const auto size_before = std::filesystem::file_size(path());
  // The two checkpoints stand next to each other so that they can coalesce; words(3) then ends
  // that run.
  for (const auto& record : {checkpoint(40), checkpoint(20, true), words(3)}) {
    const auto answer = append_recovery_record(journal_, record);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "recovery journal requires reopening");
  }
  // The last pending entry is now a frame, so this checkpoint cannot join the earlier one without
  // jumping over words(3). It becomes an entry of its own.
  const auto merged = append_recovery_record(journal_, checkpoint(45));
  EXPECT_EQ(merged.error(), "recovery journal requires reopening");
  EXPECT_EQ(std::filesystem::file_size(path()), size_before);
  // Four entries from five records: words(2) from the failed write, the two checkpoints as one,
  // words(3), and the last checkpoint.
  ASSERT_EQ(journal_.pending.size(), 4u);
  EXPECT_EQ(journal_.pending[0], words(2));
  // Coalescing keeps the larger duration, 40 over the later 20, and a finish request from either
  // side, so neither value can go backwards.
  EXPECT_EQ(journal_.pending[1], (json{{"type", "checkpoint"}, {"duration_sec", 40}, {"finish_requested", true}, {"capture_v2_seen", true}}));
  EXPECT_EQ(journal_.pending[2], words(3));
  EXPECT_EQ(journal_.pending[3], checkpoint(45));
  EXPECT_EQ(journal_.state.duration_sec, 45u);

  // A refused record leaves a flagged journal unchanged.
  const auto conflicting = append_recovery_record(journal_, frame(kStreamA, "M", json::array({token("e1001", "other")})));
  // The caller gets the merge error and not the reopening one, so the merge is checked even while
  // the journal is flagged. Only records that merge are added to the pending list.
  EXPECT_EQ(conflicting.error(), "conflicting recovery event");
  EXPECT_EQ(journal_.pending.size(), 4u);

  // Copies taken beforehand, because reopening writes out the pending records and rebuilds the
  // journal they are compared with.
  const auto expected = journal_.state;
  const auto pending = journal_.pending;
  ASSERT_TRUE(history::reopen_recovery_journal(journal_));
  EXPECT_TRUE(journal_.durable());
  // The half-written frame was a torn tail; the pending records follow the
  // first one in their order.
  const auto records = on_disk();
  // One record from before the failure plus the four pending ones. A fragment of the failed write
  // left in the middle would have cut the replay short.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0], words(1));
  for (std::size_t i = 0; i < pending.size(); ++i) EXPECT_EQ(records[i + 1], pending[i]);
  EXPECT_TRUE(history::same_recovery_content(journal_.state, expected));
  EXPECT_TRUE(history::same_recovery_content(reread(), expected));
  // A reopened journal takes appends normally again.
  EXPECT_TRUE(append_recovery_record(journal_, checkpoint(50)));
}

TEST_F(RecoveryJournalTest, FailedFlushAndFailedSizeQueryFlagToo) {
  io_.files->fail_append_sync = {1, "flush: Input/output error"};
  EXPECT_EQ(append_recovery_record(journal_, words(1)).error(), "flush: Input/output error");
  EXPECT_TRUE(journal_.needs_reopen);
  ASSERT_TRUE(history::reopen_recovery_journal(journal_));
  // The frame reached the file before the flush failed, and is written
  // again: replaying it twice gives the same state.
  EXPECT_EQ(on_disk().size(), 2u);
  // Confirmed tokens are keyed by event id, so the second copy of e1001 lands on the first. This
  // is what allows a reopen to write a record again when it cannot know whether the first attempt
  // arrived.
  EXPECT_EQ(reread().confirmed.size(), 1u);

  // An append also asks for the file size, and a failure of that query is treated like a failed
  // write.
  io_.files->fail_file_size = {1, "metadata: Permission denied"};
  EXPECT_EQ(append_recovery_record(journal_, words(2)).error(), "metadata: Permission denied");
  EXPECT_TRUE(journal_.needs_reopen);
}

// On a healthy journal a refused merge raises the flag, whereas on an already flagged one it
// changes nothing. Reopening restores the state from the file, and the refused record is not
// written.
TEST_F(RecoveryJournalTest, FailedMergeFlagsAndReopenDropsTheRefusedRecord) {
  ASSERT_TRUE(append_recovery_record(journal_, words(1)));
  const auto refused = append_recovery_record(journal_, frame(kStreamA, "M", json::array({token("e1001", "changed")})));
  EXPECT_EQ(refused.error(), "conflicting recovery event");
  EXPECT_TRUE(journal_.needs_reopen);
  ASSERT_TRUE(history::reopen_recovery_journal(journal_));
  EXPECT_TRUE(journal_.durable());
  // The text from the file is back, with no trace of the refused "changed".
  EXPECT_EQ(journal_.state.confirmed.at("e1001").token["text"], "word 1");
}

TEST_F(RecoveryJournalTest, ReopenThatFailsLeavesTheJournalAsItWas) {
  // Two failures: the append uses up the first and the first reopen the second, so the second
  // reopen succeeds. They are not marked transient, so neither is retried.
  io_.files->fail_append_open = {2, "open for append: Read-only file system"};
  ASSERT_FALSE(append_recovery_record(journal_, words(1)));
  const auto pending = journal_.pending;
  EXPECT_FALSE(history::reopen_recovery_journal(journal_));
  EXPECT_TRUE(journal_.needs_reopen);
  // The pending records must survive a failed reopen, since they are in no file yet and the next
  // attempt has to write them.
  EXPECT_EQ(journal_.pending, pending);
  ASSERT_TRUE(history::reopen_recovery_journal(journal_));
  EXPECT_EQ(on_disk(), pending);
}

TEST_F(RecoveryJournalTest, TransientOpenFailuresAreRetriedAfter10And30And60Ms) {
  struct Case {
    int failures;
    bool transient;
    bool succeeds;
    std::vector<std::chrono::milliseconds> waits;
  };
  // There are four attempts in all, the first one plus a retry after each wait. Three failures
  // therefore still succeed on the last attempt, while four use them all up and flag the journal.
  // A failure that is not transient gets no retry and no wait.
  const Case cases[] = {
      {1, true, true, {10ms}},
      {3, true, true, {10ms, 30ms, 60ms}},
      {4, true, false, {10ms, 30ms, 60ms}},
      {1, false, false, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    // The case with four failures leaves the journal flagged with a pending record, so both are
    // cleared by hand to give the next case a healthy start.
    journal_.needs_reopen = false;
    journal_.pending.clear();
    io_.waits->clear();
    io_.files->fail_append_open = {c.failures, "open for append: Device or resource busy", c.transient};
    const auto done = append_recovery_record(journal_, words(++n));
    EXPECT_EQ(static_cast<bool>(done), c.succeeds);
    EXPECT_EQ(journal_.needs_reopen, !c.succeeds);
    EXPECT_EQ(*io_.waits, c.waits);
    io_.files->fail_append_open.times = 0;
  }
}

TEST_F(RecoveryJournalTest, PassingTheThresholdCompactsToAnEquivalentFile) {
  // Low enough for a few dozen short records to pass it; the limit of 200 appends below keeps the
  // loop from running forever if no compaction happens.
  journal_.compaction_threshold = 4096;
  int n = 0;
  while (io_.files->replaces == 0 && n < 200) ASSERT_TRUE(append_recovery_record(journal_, words(++n)));
  ASSERT_EQ(io_.files->replaces, 1) << "compacted once the file passed 4,096 bytes";
  ASSERT_TRUE(append_recovery_record(journal_, checkpoint(7, true)));

  const auto records = on_disk();
  // At least the reset, a frame of confirmed tokens, the frame with the draft, and the checkpoint
  // appended last.
  ASSERT_GE(records.size(), 4u);
  // The leading reset makes a replay start from an empty state. Its revision is null because no
  // record so far carried one.
  EXPECT_EQ(records.front(), (json{{"type", "reset"}, {"clear_revision", nullptr}}));
  // The 4,096 set above is gone: finishing a compaction sets the threshold anew, and for a file
  // this small it is the default again.
  EXPECT_EQ(journal_.compaction_threshold, 16'777'216u);
  EXPECT_EQ(folder_entries(dir_.path()), 1u) << "no temporary sibling is left";
  EXPECT_TRUE(history::same_recovery_content(reread(), journal_.state));
  // Every confirmed token survives, because each append used its own event id.
  EXPECT_EQ(reread().confirmed.size(), static_cast<std::size_t>(n));
}

TEST_F(RecoveryJournalTest, ThresholdCompactionIsSpreadOverTheFollowingAppends) {
  // About 300 KB of records, so that the canonical form takes several steps.
  auto long_words = [](int n) {
    auto record = words(n);
    // The length goes into the confirmed token, which compaction keeps; a long draft would be
    // replaced by the next frame and add nothing to the canonical form.
    record["tokens"][0]["text"] = std::string(1'500, static_cast<char>('a' + n % 26));
    return record;
  };
  int n = 0;
  while (std::filesystem::file_size(path()) < 300'000) ASSERT_TRUE(append_recovery_record(journal_, long_words(++n)));
  // Lowered only after the file is filled, so that all 300 KB are waiting when the next append
  // crosses the threshold.
  journal_.compaction_threshold = 4096;
  ASSERT_TRUE(append_recovery_record(journal_, long_words(++n)));
  ASSERT_TRUE(journal_.rewrite) << "the crossing append only begins the compaction";
  EXPECT_EQ(folder_entries(dir_.path()), 2u) << "the journal and its compact- sibling";

  int steps = 0;
  while (journal_.rewrite && steps < 100) {
    // A reset and a checkpoint arrive in the middle: the compacted file
    // must carry them after the canonical records, in order.
    const json record = steps == 2 ? json{{"type", "reset"}, {"clear_revision", nullptr}}
                        : steps == 3 ? checkpoint(4000, true)
                                     : long_words(++n);
    // Each append both stores its record and moves the compaction on by a step, so the loop needs
    // no separate call to drive it.
    ASSERT_TRUE(append_recovery_record(journal_, record));
    ++steps;
    // The file holds every record after each append; only the rename ends
    // the compaction.
    if (journal_.rewrite) {
      EXPECT_EQ(io_.files->replaces, 0);
    }
    // Until the rename the old file stays at the path and keeps receiving records, so a reader
    // that opens it at any step sees the whole state.
    EXPECT_TRUE(history::same_recovery_content(reread(), journal_.state)) << "step " << steps;
  }
  EXPECT_GE(steps, 4) << "300 KB in steps of " << history::kRewriteStepBytes << " bytes";
  EXPECT_FALSE(journal_.rewrite);
  EXPECT_EQ(io_.files->replaces, 1);
  EXPECT_EQ(folder_entries(dir_.path()), 1u) << "no temporary sibling is left";
  EXPECT_EQ(on_disk().front(), (json{{"type", "reset"}, {"clear_revision", nullptr}}));
  EXPECT_EQ(journal_.compaction_threshold, 16'777'216u);
  EXPECT_TRUE(history::same_recovery_content(reread(), journal_.state));
  EXPECT_TRUE(journal_.state.finish_requested);
  // Steps 0 and 1 added tokens that the reset at step 2 dropped, and steps 2 and 3 were the reset
  // and the checkpoint, which add none. With 7 steps, for example, only steps 4, 5 and 6 leave a
  // token: 7 - 2 - 2 = 3.
  EXPECT_EQ(journal_.state.confirmed.size(), static_cast<std::size_t>(steps - 2 - 2)) << "only what came after the reset";
}

TEST_F(RecoveryJournalTest, AbandonedCompactionRemovesItsSibling) {
  struct Case {
    const char* name;
    std::function<void()> abandon;
    // True only where the action completes a compaction of its own; in the other cases the
    // original file must stay in place.
    bool replaced_by_compaction;
  };
  const Case cases[] = {
      {"explicit compaction", [&] { ASSERT_TRUE(history::compact_recovery_journal(journal_)); }, true},
      {"journal flagged", [&] {
         io_.files->fail_append_write = {1, "write: Input/output error"};
         EXPECT_FALSE(append_recovery_record(journal_, words(900)));
         ASSERT_TRUE(history::reopen_recovery_journal(journal_));
       }, false},
      {"journal closed", [&] { journal_ = history::RecoveryJournal{}; }, false},
      {"rename refused", [&] {
         io_.files->fail_replace = {1, "rename: Input/output error"};
         for (int i = 0; i < 50 && journal_.rewrite; ++i) ASSERT_TRUE(append_recovery_record(journal_, words(800 + i)));
       }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The journal is read again for each case, since the previous one may have closed it or left
    // records in the file. The file itself carries over from case to case.
    auto reopened = history::read_recovery_journal(io_.io(), path(), key_, kTestIdentity);
    ASSERT_TRUE(reopened) << reopened.error();
    journal_ = std::move(reopened.value());
    // Any record takes the file past one byte, so the next append begins a compaction and leaves
    // it unfinished.
    journal_.compaction_threshold = 1;
    ASSERT_TRUE(append_recovery_record(journal_, words(++n)));
    ASSERT_TRUE(journal_.rewrite);
    ASSERT_EQ(folder_entries(dir_.path()), 2u);
    // The counter runs on across the cases, so only the difference is checked. A refused rename
    // does not count.
    const int replaces = io_.files->replaces;
    c.abandon();
    EXPECT_FALSE(journal_.rewrite);
    EXPECT_EQ(folder_entries(dir_.path()), 1u);
    EXPECT_EQ(io_.files->replaces, replaces + (c.replaced_by_compaction ? 1 : 0));
    // The record appended before the abandonment is still found, so dropping the sibling loses
    // nothing.
    EXPECT_EQ(reread().confirmed.count("e" + std::to_string(1000 + n)), 1u);
  }
}

TEST_F(RecoveryJournalTest, CompactionCutsGroupsIntoFramesOf64AndOrdersThem) {
  json many = json::array();
  // 130 tokens make frames of 64, 64 and 2.
  for (int i = 0; i < 130; ++i) many.push_back(token("m" + std::to_string(1000 + i), "w", 10, std::string(kStreamB) + ":" + std::to_string(i)));
  ASSERT_TRUE(append_recovery_record(journal_, frame(kStreamB, "M", many, "2025-03-07T09:05:00Z")));
  ASSERT_TRUE(append_recovery_record(journal_, frame(kStreamA, "K", json::array({token("k1", "x", 5, std::string(kStreamA) + ":1"), token("", "tail")}),
                                                   "2025-03-07T12:05:00+03:00")));
  ASSERT_TRUE(append_recovery_record(journal_, frame(kStreamB, "M", json::array({token("", "b-tail")}), "2025-03-07T09:05:00Z")));
  ASSERT_TRUE(history::compact_recovery_journal(journal_));

  const auto records = on_disk();
  std::vector<std::pair<std::string, std::size_t>> frames;
  // Reduces each frame to stream, channel and token count, in file order, so that grouping,
  // cutting and ordering are checked in one comparison.
  for (const auto& record : records)
    if (record["type"] == "frame") frames.emplace_back(record["stream_id"].get<std::string>() + "/" + record["channel"].get<std::string>(), record["tokens"].size());
  // Stream A comes first although its frame was appended after stream B's, so the order follows
  // the groups and not the arrival.
  const std::vector<std::pair<std::string, std::size_t>> expected{
      {std::string(kStreamA) + "/K", 1}, {std::string(kStreamB) + "/M", 64}, {std::string(kStreamB) + "/M", 64}, {std::string(kStreamB) + "/M", 2},
      {std::string(kStreamA) + "/K", 1},  // draft tails after every confirmed frame
      {std::string(kStreamB) + "/M", 1},
  };
  EXPECT_EQ(frames, expected);
  // No checkpoint was appended in this test; the compaction writes one from the state as its last
  // record.
  EXPECT_EQ(records.back(), (json{{"type", "checkpoint"}, {"duration_sec", 1}, {"finish_requested", false}, {"capture_v2_seen", true}}));
  for (const auto& record : records)
    if (record["type"] == "frame") {
      // 12:05 at +03:00 is the same instant as 09:05Z, so the frames were accepted together, and
      // the compacted ones all carry the text met first.
      EXPECT_EQ(record["clear_revision"], "2025-03-07T09:05:00Z");
    }
  EXPECT_TRUE(history::same_recovery_content(reread(), journal_.state));
}

TEST_F(RecoveryJournalTest, CompactionGroupsTokensWithoutAValidSegmentByTheirDeliveringStream) {
  // Segment ids the backend may send in other forms; each must still give a
  // compacted journal that replays.
  const std::string upper(32, 'C');
  // The segment id here is a number and not a string, a form that must neither break the grouping
  // nor be changed by it.
  json numeric = token("o4", "d", 4);
  numeric["segment_id"] = 7;
  ASSERT_TRUE(append_recovery_record(
      journal_, frame(kStreamA, "M",
                      json::array({token("o1", "a", 1, "not-a-stream:4"), token("o2", "b", 2, ""), token("o3", "c", 3, std::string(kStreamB)),
                                   numeric, token("o5", "e", 5, upper + ":1")}))));
  ASSERT_TRUE(history::compact_recovery_journal(journal_));
  auto replayed = history::read_recovery_journal(io_.io(), path(), key_, kTestIdentity);
  ASSERT_TRUE(replayed) << replayed.error();
  EXPECT_TRUE(history::same_recovery_content(replayed->state, journal_.state));

  std::vector<std::pair<std::string, std::size_t>> frames;
  for (const auto& record : on_disk())
    if (record["type"] == "frame") frames.emplace_back(record["stream_id"], record["tokens"].size());
  // o1, o2 and o4 name no usable stream and fall back to stream A, which delivered them. o3 holds
  // a bare stream id without a position and still counts for stream B, and o5 goes to the
  // upper-case id exactly as written.
  const std::vector<std::pair<std::string, std::size_t>> expected{{upper, 1}, {kStreamA, 3}, {kStreamB, 1}};
  EXPECT_EQ(frames, expected);
  // Tokens stay as received: nothing of the grouping is written into them.
  EXPECT_EQ(replayed->state.confirmed.at("o1").token["segment_id"], "not-a-stream:4");
  EXPECT_EQ(replayed->state.confirmed.at("o4").token["segment_id"], 7);

  // Compacting the compacted journal keeps the same grouping.
  ASSERT_TRUE(history::compact_recovery_journal(*replayed));
  std::vector<std::pair<std::string, std::size_t>> again;
  for (const auto& record : on_disk())
    if (record["type"] == "frame") again.emplace_back(record["stream_id"], record["tokens"].size());
  // The fallback is stable: o1, o2 and o4 now arrive in frames of stream A, so the same rule puts
  // them there again.
  EXPECT_EQ(again, expected);
}

TEST_F(RecoveryJournalTest, FailedCompactionLeavesTheFileAndNoSibling) {
  ASSERT_TRUE(append_recovery_record(journal_, words(1)));
  const auto before = read_bytes(path());
  struct Case {
    const char* name;
    std::function<void()> arm;
  };
  // Four busy renames are needed to defeat the first try and its three retries. Each case uses up
  // exactly the failures it arms, so none leaks into the next.
  const Case cases[] = {
      {"rename refused", [&] { io_.files->fail_replace = {1, "rename: Input/output error"}; }},
      {"rename busy four times", [&] { io_.files->fail_replace = {4, "rename: Device or resource busy", true}; }},
      {"sibling not created", [&] { io_.files->fail_create_exclusive = {1, "create: File exists"}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arm();
    EXPECT_FALSE(history::compact_recovery_journal(journal_));
    EXPECT_EQ(read_bytes(path()), before);
    EXPECT_EQ(folder_entries(dir_.path()), 1u);
    // The old file still holds every record, so nothing is lost and appends can go on.
    EXPECT_TRUE(journal_.durable()) << "a failed compaction does not flag";
  }
  // Busy renames are retried like opens.
  io_.waits->clear();
  io_.files->fail_replace = {2, "rename: Device or resource busy", true};
  EXPECT_TRUE(history::compact_recovery_journal(journal_));
  // Two busy answers cost the first two waits; the third attempt succeeds, so the 60 ms wait is
  // not reached.
  EXPECT_EQ(*io_.waits, (std::vector<std::chrono::milliseconds>{10ms, 30ms}));
}

TEST_F(RecoveryJournalTest, FailedCompactionAfterAnAppendIsSilent) {
  journal_.compaction_threshold = 1;
  io_.files->fail_replace = {1, "rename: Input/output error"};
  EXPECT_TRUE(append_recovery_record(journal_, words(1)));
  EXPECT_TRUE(journal_.durable());
  EXPECT_EQ(on_disk(), std::vector<json>{words(1)});
}

TEST_F(RecoveryJournalTest, AppendThatWouldPass128MiBCompactsInstead) {
  ASSERT_TRUE(append_recovery_record(journal_, words(1)));
  // The file reports itself a few bytes short of the limit.
  io_.files->extra_size = history::kMaxJournalBytes - std::filesystem::file_size(path()) - 10;
  // The reported size leaves room for 10 bytes, fewer than any record needs, so the next append
  // cannot go into the file as it is.
  const int opens = io_.files->append_opens;
  ASSERT_TRUE(append_recovery_record(journal_, words(2)));
  EXPECT_EQ(io_.files->append_opens, opens) << "nothing appended";
  EXPECT_TRUE(journal_.durable());
  EXPECT_EQ(on_disk().front()["type"], "reset");
  // The state already holds the new record when the compaction runs, so rewriting the file from
  // the state stores it without an append.
  EXPECT_EQ(reread().confirmed.count("e1002"), 1u);

  // When the compaction fails too, the append fails and flags.
  io_.files->fail_replace = {1, "rename: No space left on device"};
  // Unlike a compaction that follows a successful append, this one was the only way to get the
  // record onto the disk, so its failure is the append's failure and words(3) waits in the pending
  // list.
  EXPECT_EQ(append_recovery_record(journal_, words(3)).error(), "rename: No space left on device");
  EXPECT_TRUE(journal_.needs_reopen);
  EXPECT_EQ(journal_.pending.size(), 1u);
}

TEST_F(RecoveryJournalTest, ResetAfterClearStartsTheFileOverKeepingDurationAndFlags) {
  ASSERT_TRUE(append_recovery_record(journal_, words(90)));
  ASSERT_TRUE(append_recovery_record(journal_, checkpoint(100, true)));
  ASSERT_TRUE(history::journal_reset_after_clear(journal_, std::string("2025-03-07T09:05:00Z")));

  // The whole file is these two records: the old frames are gone, and the checkpoint after the
  // reset carries over the duration and the flags, which a replayed reset alone would not supply.
  EXPECT_EQ(on_disk(), (std::vector<json>{json{{"type", "reset"}, {"clear_revision", "2025-03-07T09:05:00Z"}},
                                          json{{"type", "checkpoint"}, {"duration_sec", 100}, {"finish_requested", true}, {"capture_v2_seen", true}}}));
  EXPECT_EQ(journal_.path, path());
  EXPECT_TRUE(journal_.durable());
  EXPECT_TRUE(journal_.state.confirmed.empty());
  EXPECT_TRUE(journal_.state.finish_requested);
  EXPECT_EQ(folder_entries(dir_.path()), 1u);
  // Later frames carry the clear's revision, in any offset.
  EXPECT_TRUE(append_recovery_record(journal_, frame(kStreamA, "M", json::array(), "2025-03-07T11:05:00+02:00")));
  // This frame has a null revision, which does not match the one set by the clear, so it is
  // refused as belonging to the transcript before it.
  EXPECT_EQ(append_recovery_record(journal_, frame(kStreamA, "M", json::array())).error(), "transcript was cleared while recovering");
}

TEST_F(RecoveryJournalTest, FailedResetFlagsAndLeavesTheFile) {
  ASSERT_TRUE(append_recovery_record(journal_, words(1)));
  const auto before = read_bytes(path());
  io_.files->fail_replace = {1, "rename: Input/output error"};
  EXPECT_EQ(history::journal_reset_after_clear(journal_, std::nullopt).error(), "rename: Input/output error");
  // A failed reset must flag, unlike a failed compaction: the file still describes the transcript
  // from before the clear, so memory and disk may no longer agree.
  EXPECT_TRUE(journal_.needs_reopen);
  EXPECT_EQ(read_bytes(path()), before);
  EXPECT_EQ(folder_entries(dir_.path()), 1u);
  ASSERT_TRUE(history::reopen_recovery_journal(journal_));
  // Reopening goes by the file, so the token from before the clear is back and the clear has not
  // taken effect.
  EXPECT_EQ(journal_.state.confirmed.size(), 1u);
}

TEST_F(RecoveryJournalTest, CompactedRecordsStayWithinTheRecordLimit) {
  // 64 tokens of 20,000 bytes would make one frame of 1.28 MB.
  const std::string big(20'000, 'x');
  for (int i = 0; i < 64; ++i)
    ASSERT_TRUE(append_recovery_record(journal_, frame(kStreamA, "M", json::array({token("b" + std::to_string(100 + i), big, 1, std::string(kStreamA) + ":1")}))));
  ASSERT_TRUE(history::compact_recovery_journal(journal_));
  std::size_t frames = 0;
  for (const auto& record : on_disk()) {
    EXPECT_LE(record.dump().size(), history::kMaxRecordBytes);
    frames += record["type"] == "frame" ? 1 : 0;
  }
  // The limit is 999,972 bytes, and 50 tokens would need 1,000,000 for their texts alone, so a
  // frame holds at most 49 and the 64 tokens need a second one. The size limit cuts here before
  // the limit of 64 tokens does.
  EXPECT_EQ(frames, 2u);
  EXPECT_TRUE(history::same_recovery_content(reread(), journal_.state));
}

// Frames exactly at the record limit, as the writer accepts them: one
// confirmed token, or one draft token, in a frame of exactly 999,972 bytes,
// with and without a clear revision and with a token's own "channel".
TEST_F(RecoveryJournalTest, CompactionKeepsEveryFrameTheWriterAcceptedWithinTheLimit) {
  // Measures the record with a one-letter text and lengthens that text by what is missing. If it
  // measures 200 bytes, 999,772 are missing and the text becomes 999,773 letters; each plain "x"
  // adds exactly one byte to the dump. The record must start below the limit, as the subtraction
  // is unsigned. It is taken by value, so the case table keeps its short records.
  const auto padded_to_limit = [](json record) {
    json& padded = record["tokens"][0]["text"];
    padded = "x";
    const std::size_t missing = history::kMaxRecordBytes - record.dump().size();
    padded = std::string(1 + missing, 'x');
    EXPECT_EQ(record.dump().size(), history::kMaxRecordBytes);
    return record;
  };
  json without_revision = frame(kStreamA, "M", json::array({token("", "")}));
  // The field is absent here, not null, so the record starts out shorter and its padded text is
  // longer; a compaction that writes the field has to find room for it.
  without_revision.erase("clear_revision");
  json own_channel = frame(kStreamA, "K", json::array({token("c1", "", 1, std::string(kStreamA) + ":1")}), "2025-03-07T09:05:00Z");
  own_channel["tokens"][0]["channel"] = "K";
  struct Case {
    const char* name;
    json record;
  };
  const Case cases[] = {
      {"confirmed token, null revision", frame(kStreamA, "M", json::array({token("c1", "", 1, std::string(kStreamA) + ":1")}))},
      {"draft token, null revision", frame(kStreamA, "M", json::array({token("", "")}))},
      {"draft token, no revision", without_revision},
      {"confirmed token, revision", frame(kStreamB, "K", json::array({token("c1", "", 1, std::string(kStreamB) + ":1")}), "2025-03-07T09:05:00Z")},
      {"draft token, revision", frame(kStreamB, "K", json::array({token("", "")}), "2025-03-07T09:05:00Z")},
      {"confirmed token carrying its channel", own_channel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no file, so the only frame at the limit is its own.
    std::filesystem::remove(path());
    auto opened = history::read_recovery_journal(io_.io(), path(), key_, kTestIdentity);
    ASSERT_TRUE(opened) << opened.error();
    journal_ = std::move(opened.value());
    ASSERT_TRUE(append_recovery_record(journal_, padded_to_limit(c.record)));
    ASSERT_TRUE(history::compact_recovery_journal(journal_));
    EXPECT_TRUE(history::same_recovery_content(reread(), journal_.state));
    // A draft token 13 bytes under the limit, appended after the first.
    json near = padded_to_limit(frame(kStreamB, "K", json::array({token("", "")}), journal_.state.clear_revision ? json(*journal_.state.clear_revision) : json(nullptr)));
    // Writing "channel":"K" with its comma takes 14 bytes. With 13 bytes free, a compaction that
    // put the restored channel into the token would pass the limit by one byte.
    near["tokens"][0]["text"] = near["tokens"][0]["text"].get<std::string>().substr(13);
    ASSERT_TRUE(append_recovery_record(journal_, near));
    ASSERT_TRUE(history::compact_recovery_journal(journal_));
    EXPECT_TRUE(history::same_recovery_content(reread(), journal_.state));
    EXPECT_EQ(reread().drafts[kStreamB].front()["channel"], "K") << "the reader restores the channel";
  }
}

TEST_F(RecoveryJournalTest, AppendNearTheFileLimitCompactsAFrameAtTheRecordLimit) {
  json largest = frame(kStreamA, "M", json::array({token("", "")}));
  // The text is empty when measured, so the missing bytes are exactly the length to fill in.
  largest["tokens"][0]["text"] = std::string(history::kMaxRecordBytes - largest.dump().size(), 'x');
  ASSERT_EQ(largest.dump().size(), history::kMaxRecordBytes);
  ASSERT_TRUE(append_recovery_record(journal_, largest));
  io_.files->extra_size = history::kMaxJournalBytes - std::filesystem::file_size(path()) - 10;
  // The finish intent still reaches the file, through the compaction.
  ASSERT_TRUE(append_recovery_record(journal_, checkpoint(30, true)));
  EXPECT_TRUE(journal_.durable());
  io_.files->extra_size = 0;
  const auto replayed = reread();
  EXPECT_TRUE(replayed.finish_requested);
  EXPECT_TRUE(history::same_recovery_content(replayed, journal_.state));
}

// The revision came first as a longer text; a frame at the record limit
// then gives the same instant in a shorter one. The compacted frame must not
// grow by the difference, neither past the record limit nor past the file's.
TEST_F(RecoveryJournalTest, ARevisionWrittenShorterForTheSameInstantDoesNotGrowTheCompactedFrame) {
  // 29 characters against 20 for the same instant. Writing the longer text into a frame that was
  // at the limit with the shorter one would take it 9 bytes over.
  const std::string longer = "2025-03-07T12:05:00.000+03:00";
  const std::string shorter = "2025-03-07T09:05:00Z";
  ASSERT_TRUE(append_recovery_record(journal_, frame(kStreamA, "M", json::array({token("", "warm-up")}), longer)));
  json largest = frame(kStreamB, "K", json::array({token("c1", "", 1, std::string(kStreamB) + ":1")}), shorter);
  largest["tokens"][0]["text"] = std::string(history::kMaxRecordBytes - largest.dump().size(), 'x');
  ASSERT_EQ(largest.dump().size(), history::kMaxRecordBytes);
  // Accepted because revisions are compared as instants, not as text.
  ASSERT_TRUE(append_recovery_record(journal_, largest));
  ASSERT_EQ(journal_.state.clear_revision, longer) << "the state keeps the text it met first";

  ASSERT_TRUE(history::compact_recovery_journal(journal_));
  EXPECT_TRUE(history::same_recovery_content(reread(), journal_.state));

  // Near the file limit the finish intent still gets in through a compaction.
  io_.files->extra_size = history::kMaxJournalBytes - std::filesystem::file_size(path()) - 10;
  ASSERT_TRUE(append_recovery_record(journal_, checkpoint(30, true)));
  EXPECT_TRUE(journal_.durable());
  io_.files->extra_size = 0;
  const auto replayed = reread();
  // The file had only 10 bytes to spare, so the finish request can have reached the disk only
  // through the rewrite.
  EXPECT_TRUE(replayed.finish_requested);
  EXPECT_TRUE(history::same_recovery_content(replayed, journal_.state));
}

}  // namespace
}  // namespace briva::testing
