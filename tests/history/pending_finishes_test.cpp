// The meetings whose finish still waits, read from the signed-in owner's
// journal folder only.
#include <gtest/gtest.h>

#include <fstream>

#include "account/account_session.hpp"
#include "account_test_support.hpp"
#include "finish_world.hpp"
#include "history/pending_finishes.hpp"
#include "history/recovery_journal.hpp"
#include "history/recovery_registry.hpp"

namespace briva::testing {
namespace {

using nlohmann::json;

// Journals are written through FinishWorld, then the listing coroutine runs on the test app and
// gives either a JSON array of meeting ids or an error in place of the whole array. The error
// cases show that one doubtful journal, or a session that changes midway, withholds the complete
// list, so a caller cannot take a partial list for a full one.
const json kFinishIntent{{"type", "checkpoint"}, {"duration_sec", 30}, {"finish_requested", true}};
const json kCheckpoint{{"type", "checkpoint"}, {"duration_sec", 30}};
const std::string kThirdMeeting = "22222222-3333-4444-8555-666666666666";

// Puts the result in an optional, which pending() dereferences to get the JsonResult back out.
shell::Task<std::optional<records::JsonResult>> pending_finishes_as_optional(shell::Task<records::JsonResult> task) { co_return co_await std::move(task); }

class PendingFinishes : public ::testing::Test {
 protected:
  records::JsonResult pending() {
    return std::move(*run_task(world_.proxy.app(), pending_finishes_as_optional(history::pending_meeting_finishes(world_.proxy.context("home")))));
  }
  FinishWorld world_;
};

TEST_F(PendingFinishes, AnEmptyFolderListsNothing) {
  auto reply = pending();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->dump(), "[]");
  EXPECT_TRUE(std::filesystem::is_directory(world_.proxy.journal_folder()));
}

TEST_F(PendingFinishes, ListsTheJournalsWithAFinishRequestSorted) {
  // Written in the opposite order to the one expected; kMeeting has no finish request and is left
  // out.
  world_.write_journal(kThirdMeeting, {kFinishIntent});
  world_.write_journal(kMeeting, {kCheckpoint});
  world_.write_journal(kOtherMeeting, {kFinishIntent});
  const auto folder = world_.proxy.journal_folder();
  // Three near misses of the name pattern: a wrong extension, a stem that is no meeting id, and an
  // extra suffix.
  std::ofstream(folder / (kOtherMeeting + ".txt")) << "not a journal";
  std::ofstream(folder / "not-a-meeting.journal") << "not a journal";
  std::ofstream(folder / (kOtherMeeting + ".journal.bak")) << "not a journal";
  auto reply = pending();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(json::parse(reply->dump()), (json{kOtherMeeting, kThirdMeeting}));
  EXPECT_TRUE(world_.proxy.backend.requests().empty()) << "the backend is not asked";
}

TEST_F(PendingFinishes, OneJournalNotAllOnDiskHidesTheList) {
  world_.write_journal(kOtherMeeting, {kFinishIntent});
  world_.write_journal(kMeeting, {kFinishIntent});
  // Both finish requests are already written; the failed later write to kMeeting is enough to
  // withhold kOtherMeeting too.
  world_.io.files->fail_append_open = {100, "disk gone", false};
  EXPECT_ANY_THROW(world_.write_journal(kMeeting, {kCheckpoint}));
  auto reply = pending();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), history::kLocalSaveUnreadableText);
}

TEST_F(PendingFinishes, AJournalThatCannotBeReadHidesTheList) {
  world_.write_journal(kMeeting, {kFinishIntent});
  // Read as a little-endian length, 7f 7f 7f 7f is 2,139,062,143, far above the frame limit of
  // 1,000,000, so this is damage and not a torn tail to cut.
  std::ofstream(world_.proxy.journal_folder() / (kOtherMeeting + ".journal"), std::ios::binary) << std::string(64, '\x7f');
  auto reply = pending();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), history::kLocalSaveUnreadableText);
}

TEST_F(PendingFinishes, ASignOutDuringTheScanRefusesTheList) {
  world_.write_journal(kMeeting, {kFinishIntent});
  // Read from the disk, as after a restart.
  ASSERT_TRUE(history::forget_recovery_journal(*world_.registry, "user-1", kMeeting));
  // The session changes once the scan is under way, so a check made only before the scan would
  // miss it.
  world_.io.files->before_next_open = [] {
    account::begin_account_transition();
    account::end_account_transition();
  };
  auto reply = pending();
  EXPECT_FALSE(world_.io.files->before_next_open) << "the scan opened the journal";
  ASSERT_FALSE(reply.ok()) << reply->dump();
  EXPECT_EQ(reply.error(), "recovery session changed");
}

}  // namespace
}  // namespace briva::testing
