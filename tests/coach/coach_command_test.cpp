// coach_stream and cancel_coach_stream through the command dispatcher, as
// a page calls them: a signed-in session, the page's channel, the client
// session id, against the fake backend.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "proxy_world.hpp"

namespace briva::testing {
namespace {

using Json = shell::Json;
// SetUp stores this as the current meeting before any command runs, because a coach request
// without a meeting is refused.
constexpr const char* kMeetingId = "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c";
constexpr const char* kRequest = "5b0e1f2a-3c4d-4e5f-8a9b-0c1d2e3f4a5b";

// SetUp signs in and sets the meeting before it builds RunningApp, so the first command already
// finds a session. Tests send commands through invoke and read what the page got back through
// channel.
class CoachCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.sign_in();
    world_.set_current_meeting(kMeetingId);
    running_ = std::make_unique<RunningApp>(world_.test.app);
  }

  // The promise is shared because the dispatcher can answer after this method has returned, and
  // the callback must keep it alive until then. It takes one answer; a second set_value would
  // throw.
  std::future<Result<Json>> invoke(const std::string& command, Json payload) {
    auto answer = std::make_shared<std::promise<Result<Json>>>();
    auto future = answer->get_future();
    commands::invoke_handler(world_.app(), shell::InvokeRequest{"main", command, std::move(payload), false},
                             [answer](Result<Json> r) { answer->set_value(std::move(r)); });
    return future;
  }

  // The number after the colon in the channel string is the id that the test later passes to
  // channel, so "__CHANNEL__:7" is read back with channel(7).
  static Json coach_args(std::string channel) {
    return Json{{"button", "help"},       {"transcript", "Я: привет"}, {"userMode", "Ты помощник"}, {"clientRequestId", kRequest},
                {"contextContract", "full-v1"}, {"contextComplete", true},   {"onEvent", std::move(channel)}};
  }

  // The messages of one page channel, in order, and whether it was ended.
  std::pair<std::vector<Json>, bool> channel(std::uint32_t id) const {
    std::vector<Json> messages;
    bool ended = false;
    for (const auto& [label, frame] : world_.test.host->sent()) {
      // The kind test comes first, with a default for frames that have none, so the channel key is
      // read only from channel frames.
      if (label != "main" || frame.value("kind", "") != "channel" || frame["channel"] != id) continue;
      if (frame.contains("end")) ended = true;
      else messages.push_back(frame["message"]);
    }
    return {messages, ended};
  }

  ProxyWorld world_;
  // Declared after world_, so it is destroyed first, while the app it refers to still exists.
  std::unique_ptr<RunningApp> running_;
};

TEST_F(CoachCommandTest, StreamsOverThePageChannelWithTheSessionHeader) {
  auto reply = invoke("coach_stream", coach_args("__CHANNEL__:7"));
  // The bounded wait turns a lost answer into a failure; get alone would block forever.
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto result = reply.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), Json(nullptr));
  auto [messages, ended] = channel(7);
  EXPECT_EQ(messages, (std::vector<Json>{Json{{"kind", "chunk"}, {"text", "Привет, "}}, Json{{"kind", "chunk"}, {"text", "мир"}},
                                         Json{{"kind", "done"}}}));
  EXPECT_EQ(messages[0].begin().key(), "kind");
  EXPECT_TRUE(ended);
  const auto posts = world_.backend.requests("/api/coach/full-context");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["headers"]["x-client-session"], kClientSession);
  EXPECT_EQ(posts[0]["headers"]["authorization"], "Bearer access-user-1");
}

TEST_F(CoachCommandTest, CancelCoachStreamEndsTheRequestWithoutAnEvent) {
  // The 20 s delay keeps the POST unanswered while both cancel commands run.
  world_.backend.script({{"method", "POST"}, {"path", "/api/coach/full-context"}, {"delay_ms", 20000}});
  auto reply = invoke("coach_stream", coach_args("__CHANNEL__:8"));
  // Cancelling before the backend has seen the POST would test a different moment, so the test
  // waits for it.
  ASSERT_FALSE(world_.backend.wait_for_requests("/api/coach/full-context", 1, std::chrono::seconds(20)).empty());
  // Both cancel commands answer null, whether or not the id matches, so only the state of the
  // running request shows which one took effect.
  EXPECT_EQ(invoke("cancel_coach_stream", Json{{"clientRequestId", "other"}}).get().value(), Json(nullptr));
  EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "another id leaves it running";
  EXPECT_EQ(invoke("cancel_coach_stream", Json{{"clientRequestId", kRequest}}).get().value(), Json(nullptr));
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto result = reply.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "coach_cancelled");
  EXPECT_TRUE(channel(8).first.empty());
}

TEST_F(CoachCommandTest, KnowledgeBaseCommandsGoOutSignedInWithTheSecretAndClientHeaders) {
  auto uploaded = invoke("kb_upload", Json{{"name", "a.txt"}, {"dataBase64", "aGVsbG8="}, {"profileId", "base"}}).get();
  ASSERT_TRUE(uploaded.ok()) << uploaded.error();
  auto listed = invoke("kb_list", Json{{"profileId", "base"}}).get();
  ASSERT_TRUE(listed.ok()) << listed.error();
  // Comparing the dumped text also fixes the key order, which is not alphabetical. The uploaded
  // eight base64 characters with one padding sign hold five bytes, hence "bytes":5.
  EXPECT_EQ(listed.value().dump(), R"({"docs":[{"doc_id":"doc-1","doc_name":"a.txt","chunks":1,"bytes":5}]})");
  EXPECT_EQ(invoke("kb_delete", Json{{"docId", "doc-1"}, {"profileId", "base"}}).get().value(), Json(nullptr));
  // A wrongly typed argument fails in the dispatcher, before the body.
  EXPECT_FALSE(invoke("kb_usage", Json{{"profileId", 7}}).get().ok());
  // Upload, list and delete make three; a fourth would mean that the refused kb_usage call had
  // reached the backend.
  const auto all = world_.backend.requests();
  ASSERT_EQ(all.size(), 3u);
  for (const auto& request : all) {
    EXPECT_EQ(request["headers"]["authorization"], "Bearer access-user-1");
    EXPECT_EQ(request["headers"]["x-app-secret"], "proxy-test-secret");
    EXPECT_TRUE(request["headers"].contains("x-app-version"));
  }
}

}  // namespace
}  // namespace briva::testing
