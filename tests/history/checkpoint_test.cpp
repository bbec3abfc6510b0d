// checkpoint_meeting over the signed-in account's journal.
#include <gtest/gtest.h>

#include "account/token_store.hpp"
#include "finish_world.hpp"
#include "history/checkpoint.hpp"
#include "history/recovery_journal.hpp"

namespace briva::testing {
namespace {

using nlohmann::json;

// Calls checkpoint_meeting as a window would and reads the result back from the journal. A
// checkpoint needs the right window, a current meeting and an openable journal, and one with a
// finish intent also needs transcript records already in that journal. The tests remove these
// conditions in turn and compare the error text, where an empty string means success.
class Checkpoint : public ::testing::Test {
 protected:
  std::string checkpoint(std::uint32_t duration, bool finish, const std::string& window = "main") {
    auto done = run_task(world_.proxy.app(), history::checkpoint_meeting(world_.proxy.test.app, window, duration, finish));
    return done ? std::string() : done.error();
  }
  history::RecoveryState journal_state() {
    // Opens the journal through the same registry and for the account "user-1", then returns a
    // copy of its state, so no lock is held afterwards.
    auto journal = history::open_recovery_journal(*world_.registry, "user-1", kMeeting);
    return journal.value()->lock()->state;
  }

  FinishWorld world_;
};

TEST_F(Checkpoint, NeedsTheOverlayAndACurrentMeeting) {
  // No meeting is set yet either, so this error shows that the window is checked before the
  // meeting.
  EXPECT_EQ(checkpoint(10, false, "home"), "overlay window only");
  EXPECT_EQ(checkpoint(10, false), "active meeting unavailable");
}

TEST_F(Checkpoint, WritesTheDurationAndLaterTheFinishIntent) {
  world_.proxy.set_current_meeting(kMeeting);
  EXPECT_EQ(checkpoint(10, true), "capture has not provided journaled transcript events");
  EXPECT_EQ(journal_state().duration_sec, 0U) << "nothing written";

  // A duration alone is accepted without any transcript; the refusal above was due to the finish
  // flag.
  EXPECT_EQ(checkpoint(25, false), "");
  EXPECT_EQ(journal_state().duration_sec, 25U);
  EXPECT_FALSE(journal_state().finish_requested);

  // One frame with a single token is enough for the same finish request to pass, and its duration
  // replaces 25 with 30.
  world_.write_journal(kMeeting, {frame_record(kFirstStream, stream_tokens(kFirstStream, 1))});
  EXPECT_EQ(checkpoint(30, true), "");
  EXPECT_EQ(journal_state().duration_sec, 30U);
  EXPECT_TRUE(journal_state().finish_requested);
}

TEST_F(Checkpoint, AFailedWriteIsTheUsersText) {
  world_.proxy.set_current_meeting(kMeeting);
  // Scripts a failure of the append in the test's file layer. The raw text "disk full" must not
  // reach the user.
  world_.io.files->fail_append_write = {1, "disk full", false};
  EXPECT_EQ(checkpoint(10, false), history::kCheckpointFailedText);
  // The journal is flagged now: later checkpoints fail alike until it is repaired.
  EXPECT_EQ(checkpoint(20, false), history::kCheckpointFailedText);
}

TEST_F(Checkpoint, WithoutASessionTheFinishIntentHasNoJournal) {
  world_.proxy.set_current_meeting(kMeeting);
  // The meeting stays current after the session is cleared, so both errors below come from the
  // missing account.
  ASSERT_TRUE(account::clear_stored_session(*world_.proxy.runtime).ok());
  // The finish intent reports the missing journal by name, while a plain checkpoint gives the
  // general failure text.
  EXPECT_EQ(checkpoint(10, true), "durable journal unavailable");
  EXPECT_EQ(checkpoint(10, false), history::kCheckpointFailedText);
}

}  // namespace
}  // namespace briva::testing
