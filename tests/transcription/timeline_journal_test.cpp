/*
 * Checks which relay frames parse_timeline_frame writes to the recovery journal and in what shape.
 * The fixture pairs a temporary journal with an io object whose files can be told to fail; a test
 * passes in a frame and reads the stored records back, or looks at the returned status alone.
 */
#include "transcription/timeline_journal.hpp"

#include <gtest/gtest.h>

#include "journal_fixture.hpp"

namespace briva::transcription {
namespace {

using nlohmann::json;
using testing::kStreamA;

class TimelineJournalTest : public ::testing::Test {
 protected:
  std::vector<json> frames() const { return journal_.frames(); }
  TempJournal journal_;
  // handle_ and io_ refer into journal_, so journal_ has to stay declared above them.
  history::RecoveryJournalHandle& handle_ = journal_.handle;
  testing::TestIo& io_ = journal_.io;
};

json soniox(const char* timeline) {
  return json{{"type", "soniox"},
              {"timeline", timeline},
              {"stream_id", kStreamA},
              {"content_cleared_at", nullptr},
              {"tokens", json::array({testing::token("e1", "hello", 100), json{{"text", "<end>"}}})}};
}

TEST_F(TimelineJournalTest, CaptureV2FramesAreJournalledSorted) {
  // Three frames go in and one record comes out: the capture-v1 frame and the ready frame succeed
  // without being stored.
  ASSERT_TRUE(parse_timeline_frame(handle_, SttChannel::K, soniox("capture-v2")));
  ASSERT_TRUE(parse_timeline_frame(handle_, SttChannel::K, soniox("capture-v1")));
  ASSERT_TRUE(parse_timeline_frame(handle_, SttChannel::K, json{{"type", "ready"}, {"timeline", "capture-v2"}, {"stream_id", kStreamA}, {"content_cleared_at", nullptr}}));
  auto records = frames();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["channel"], "K");
  EXPECT_EQ(records[0]["stream_id"], kStreamA);
  EXPECT_EQ(records[0]["tokens"].size(), 2u) << "stored as received";
  auto record = journal_frame_record(SttChannel::M, soniox("capture-v2"));
  ASSERT_TRUE(record);
  // The keys come out in alphabetical order, and clear_revision is written as null although the
  // frame has no such field.
  EXPECT_TRUE(record->dump().starts_with(R"({"channel":"M","clear_revision":null,"stream_id":")")) << record->dump();
}

TEST_F(TimelineJournalTest, OnlyAProvenErrorIsJournalledWithNoTokens) {
  json proven{{"type", "error"},
              {"timeline", "capture-v2"},
              {"stream_id", kStreamA},
              {"content_cleared_at", nullptr},
              {"transcript_persisted", true},
              {"frame_seq", 4u},
              {"tokens", json::array({testing::token("e2", "lost")})}};
  // Both frames carry a token and differ in transcript_persisted alone, so that flag decides
  // whether a record is written.
  json unproven = proven;
  unproven["transcript_persisted"] = false;
  ASSERT_TRUE(parse_timeline_frame(handle_, SttChannel::M, unproven));
  EXPECT_TRUE(frames().empty());
  ASSERT_TRUE(parse_timeline_frame(handle_, SttChannel::M, proven));
  auto records = frames();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["tokens"], json::array());
}

TEST_F(TimelineJournalTest, AFailedAppendIsReturnedAndNoJournalIsSuccess) {
  io_.files->fail_append_open = {100, "disk gone", false};
  io_.files->fail_append_write = {100, "disk gone", false};
  EXPECT_FALSE(parse_timeline_frame(handle_, SttChannel::M, soniox("capture-v2")));
  EXPECT_TRUE(parse_timeline_frame(nullptr, SttChannel::M, soniox("capture-v2")));
}

}  // namespace
}  // namespace briva::transcription
