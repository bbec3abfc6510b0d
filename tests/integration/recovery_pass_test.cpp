// The recovery pass in the real program: a journal left by an earlier run
// (written through the journal API into the program's folders, with its key
// in the test's Secret Service) is finished on the fake backend when the
// "recovery-pass" action ends the task's wait; a crash in the middle of an
// upload is completed by the next run without resending closed streams.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "history/recovery_journal.hpp"
#include "history/recovery_registry.hpp"
#include "platform/linux/secret_service_store.hpp"
#include "support/signed_in_program.hpp"

namespace briva::test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kMeeting = "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c";
const std::string kStreamA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kStreamB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string kRecoveryPath = "/api/meetings/" + kMeeting + "/recovery";

// Points the journal code, which here runs on the test's side, at the program's data folder, so
// that the journal is written where the program will look for it.
class FolderPaths final : public platform::Paths {
 public:
  explicit FolderPaths(std::filesystem::path data) : data_(std::move(data)) {}
  Result<std::filesystem::path> app_config_dir() const override { return data_ / "config"; }
  Result<std::filesystem::path> app_data_dir() const override { return data_; }
  std::optional<std::filesystem::path> documents_dir() const override { return std::nullopt; }
  std::optional<std::filesystem::path> home_dir() const override { return std::nullopt; }
  Result<std::filesystem::path> runtime_dir() const override { return data_ / "run"; }

 private:
  std::filesystem::path data_;
};

// Tokens of a stream, 100 ms apart from `first_ms`, of channel K.
Json frame(const std::string& stream, int count, int first_ms) {
  // Token n is at first_ms + 100 * n: a count of 3 from 0 gives 0, 100 and 200 ms, and 600 tokens
  // from 50 end at 59,950 ms, within the checkpoint's 120 seconds. Each event id starts with its
  // stream, which lets the crash test tell from the id alone where an event belongs.
  Json tokens = Json::array();
  for (int n = 0; n < count; ++n)
    tokens.push_back(Json{{"event_id", stream + "-" + std::to_string(n)}, {"segment_id", stream + ":" + std::to_string(n)},
                          {"text", "w" + std::to_string(n)}, {"is_final", true}, {"recording_ms", first_ms + 100 * n}});
  return Json{{"type", "frame"}, {"channel", "K"}, {"stream_id", stream}, {"clear_revision", nullptr}, {"tokens", std::move(tokens)}};
}

class RecoveryPassProgram : public ::testing::Test {
 protected:
  // The earlier run's journal: stream A with `a` tokens, stream B with `b`.
  void leftover_journal(int a, int b) {
    // The writing runs inside the helper's child, which gives it the test's Secret Service for the
    // journal key. The lambda reports success as a bool.
    program_.in_secret_service_child([&] {
      history::RecoveryRegistry registry(history::RecoveryRegistryDeps{
          std::make_shared<FolderPaths>(program_.data_dir()),
          std::make_shared<platform::SecretServiceStore>(platform::SecretServiceStore::Options{}), history::default_journal_io()});
      auto journal = history::open_recovery_journal(registry, std::string(SignedInProgram::kOwner), kMeeting);
      if (!journal) return false;
      auto locked = journal.value()->lock();
      // The three appends share one lock and stop at the first failure. Stream B starts 50 ms
      // after stream A, so in order of time the two streams interleave.
      return history::append_recovery_record(*locked, frame(kStreamA, a, 0)).ok() &&
             history::append_recovery_record(*locked, frame(kStreamB, b, 50)).ok() &&
             history::append_recovery_record(*locked, Json{{"type", "checkpoint"}, {"duration_sec", 120}, {"finish_requested", true}}).ok();
    });
    ASSERT_TRUE(std::filesystem::exists(journal_file()));
  }
  std::filesystem::path journal_file() const { return program_.journal_folder() / (kMeeting + ".journal"); }
  // Pass false for a second run that must find the backend as the first one left it.
  void start(bool reset_backend = true) {
    std::string problem;
    ASSERT_TRUE(program_.start(&problem, reset_backend)) << problem;
  }
  // A 200 means the action was accepted, not that the pass is over; tests wait for an event, a
  // request or the journal's removal afterwards.
  void run_pass() { ASSERT_EQ(program_.test_action("recovery-pass").status, 200); }
  // Bodies of the POST requests in order of arrival. The recovery path also receives GETs, which
  // are skipped.
  std::vector<Json> uploads() {
    std::vector<Json> bodies;
    for (const auto& request : program_.backend.requests(kRecoveryPath))
      if (request["method"] == "POST") bodies.push_back(Json::parse(request["body"].get<std::string>()));
    return bodies;
  }

  SignedInProgram program_;
};

TEST_F(RecoveryPassProgram, ALeftoverJournalIsFinishedAndAListeningPageHearsIt) {
  leftover_journal(3, 600);
  start();
  program_.backend.configure_meeting(kMeeting, Json::object());
  // The listener must be registered before the pass starts, or the event could be sent with nobody
  // to hear it.
  auto listened = program_.home().invoke("plugin:event|listen", {{"event", "meeting-finished"}, {"target", {{"kind", "Any"}}}, {"handler", 5}});
  ASSERT_TRUE(listened["ok"].get<bool>()) << listened.dump();

  run_pass();
  auto event = program_.home().next_event(20s);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ((*event)["event"], "meeting-finished");
  EXPECT_EQ((*event)["payload"], kMeeting);
  // No wait is needed: the journal must already be gone when the page hears the event.
  EXPECT_FALSE(std::filesystem::exists(journal_file()));

  std::vector<std::string> methods;
  for (const auto& request : program_.backend.requests(kRecoveryPath)) methods.push_back(request["method"]);
  // One read, four uploads, and a closing read.
  EXPECT_EQ(methods, (std::vector<std::string>{"GET", "POST", "POST", "POST", "POST", "GET"}));
  std::vector<std::size_t> sizes;
  std::vector<bool> finishes;
  for (const auto& body : uploads()) {
    sizes.push_back(body["tokens"].size());
    finishes.push_back(body["finish"].get<bool>());
  }
  // 3 + 600 = 603 tokens travel as 500 and 103. The uploads before and after them carry no tokens,
  // and the last one alone asks for the finish.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 500, 103, 0}));
  EXPECT_EQ(finishes, (std::vector<bool>{false, false, false, true}));
  const auto held = program_.backend.meeting(kMeeting);
  EXPECT_EQ(held["tokens"].size(), 603U);
  EXPECT_EQ(held["record"]["status"], "finished");
  // Taken from the checkpoint record, not from the last token, which lies just under 60 seconds.
  EXPECT_EQ(held["record"]["duration_sec"], 120);
}

TEST_F(RecoveryPassProgram, AnUnavailableBackendLeavesTheJournalForTheNextPass) {
  leftover_journal(2, 2);
  start();
  program_.backend.configure_meeting(kMeeting, Json::object());
  program_.backend.script({{"path", kRecoveryPath}, {"status", 503}});
  run_pass();
  // Waiting here keeps the two passes apart. The count is cumulative, so the 2 below stands for
  // one request from each pass.
  ASSERT_EQ(program_.backend.wait_for_requests(kRecoveryPath, 1, 20s).size(), 1U);
  run_pass();
  ASSERT_EQ(program_.backend.wait_for_requests(kRecoveryPath, 2, 20s).size(), 2U);
  EXPECT_TRUE(std::filesystem::exists(journal_file()));

  // Drops the scripted 503 so that the next pass can succeed; the meeting is then set up again.
  program_.backend.reset();
  program_.backend.configure_meeting(kMeeting, Json::object());
  run_pass();
  EXPECT_TRUE(testing::wait_until([&] { return !std::filesystem::exists(journal_file()); }, 20s));
}

TEST_F(RecoveryPassProgram, ACrashDuringAnUploadIsCompletedOnceByTheNextRun) {
  // Stream A's 3 tokens all fall in the first batch.
  leftover_journal(3, 600);
  start();
  // The hold of 60 seconds outlasts the waits of 20 and 10 seconds below, so the program is killed
  // before it can learn that its batch was stored.
  program_.backend.configure_meeting(kMeeting, {{"hold_token_uploads_ms", 60'000}});
  run_pass();
  // The first batch arrived; its answer is held.
  ASSERT_EQ(program_.backend.wait_for_requests(kRecoveryPath, 3, 20s).size(), 3U);
  // The arrival of the request alone is not enough: the backend must have stored all 500 tokens,
  // or the next run would not meet a half-finished upload.
  ASSERT_TRUE(testing::wait_until([&] { return program_.backend.meeting(kMeeting)["tokens"].size() == 500; }, 10s));
  program_.kill();
  EXPECT_TRUE(std::filesystem::exists(journal_file()));

  // The backend now holds stream A as closed; the next run must not resend it.
  const auto received_before = program_.backend.meeting(kMeeting)["received_event_ids"].size();
  // Answers come at once from now on. The first batch held 3 tokens of stream A and 497 of stream
  // B, so only A is complete and can be listed as closed.
  program_.backend.configure_meeting(kMeeting, {{"hold_token_uploads_ms", 0}, {"closed_stream_ids", {kStreamA}}});
  // The backend is not reset, since the stored tokens and the recorded uploads of the first run
  // are needed below.
  start(false);
  run_pass();
  ASSERT_TRUE(testing::wait_until([&] { return !std::filesystem::exists(journal_file()); }, 30s));

  const auto held = program_.backend.meeting(kMeeting);
  EXPECT_EQ(held["record"]["status"], "finished");
  // Tokens of stream B may be sent twice, but the backend must end up holding 3 + 600 distinct
  // ones.
  EXPECT_EQ(held["tokens"].size(), 603U) << "every event once";
  const auto& received = held["received_event_ids"];
  // Starts at the count taken before the restart, so it looks at what the second run sent: nothing
  // of stream A may be among it.
  for (std::size_t i = received_before; i < received.size(); ++i)
    EXPECT_TRUE(received[i].get<std::string>().starts_with(kStreamB)) << received[i];
  int finishes = 0;
  for (const auto& body : uploads()) finishes += body["finish"].get<bool>() ? 1 : 0;
  // Counts the uploads of both runs, because the backend kept its record of requests across the
  // restart.
  EXPECT_EQ(finishes, 1);
}

}  // namespace
}  // namespace briva::test
