// Channel references from pages and the numbered messages sent back.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "platform/shell/page_channel.hpp"
#include "support/test_shell.hpp"

namespace briva::shell {
namespace {

using testing::make_test_app;
using testing::TempDir;

// Gives each test its own app over a fresh temporary directory. The tests create no window, so a
// label such as "main" is only the address under which the host records frames.
class PageChannelTest : public ::testing::Test {
 protected:
  PageChannelTest() : test_(make_test_app(dir_.path(), {})) {}

  // Keeps the host's sending order, which the index checks rely on.
  std::vector<Json> frames_to(const std::string& label) const {
    std::vector<Json> out;
    for (auto& [to, message] : test_.host->sent())
      if (to == label) out.push_back(message);
    return out;
  }

  // Declared before test_, so the directory exists when the constructor passes its path on, and it
  // outlives the app.
  TempDir dir_;
  testing::TestApp test_;
};

TEST_F(PageChannelTest, MessagesAreNumberedFromZeroThenEndWithTheCount) {
  auto channel = PageChannel::from_reference(test_.app, "main", "__CHANNEL__:3141592653");
  ASSERT_TRUE(channel.ok()) << channel.error();
  // The id is above 2147483647, so it would not survive a signed 32-bit type.
  EXPECT_EQ((*channel)->id(), 3141592653u);
  ASSERT_TRUE((*channel)->send(Json{{"kind", "chunk"}, {"text", "Hel"}}).ok());
  ASSERT_TRUE((*channel)->send(Json{{"kind", "done"}}).ok());
  (*channel)->close();
  // A closed channel refuses the message and spends no index on it, and the second close adds no
  // second end frame.
  EXPECT_FALSE((*channel)->send(Json{{"kind", "chunk"}, {"text", "late"}}).ok());
  (*channel)->close();
  channel->reset();  // dropping a closed channel sends nothing more

  auto frames = frames_to("main");
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].dump(), R"({"kind":"channel","channel":3141592653,"index":0,"message":{"kind":"chunk","text":"Hel"}})");
  EXPECT_EQ(frames[1].dump(), R"({"kind":"channel","channel":3141592653,"index":1,"message":{"kind":"done"}})");
  // The end takes the next free index, which is thereby the number of messages: 0 and 1 went to
  // messages, so it carries 2.
  EXPECT_EQ(frames[2].dump(), R"({"kind":"channel","channel":3141592653,"index":2,"end":true})");
}

TEST_F(PageChannelTest, DroppingAnUnclosedChannelEndsIt) {
  {
    // Zero is a valid id. The scope drops the channel without a close, and its destruction sends
    // the end frame.
    auto channel = PageChannel::from_reference(test_.app, "home", "__CHANNEL__:0");
    ASSERT_TRUE(channel.ok());
  }
  auto frames = frames_to("home");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].dump(), R"({"kind":"channel","channel":0,"index":0,"end":true})");
}

TEST_F(PageChannelTest, ReferencesThatAreNotChannelsAreRefused) {
  // Only decimal digits directly after the exact, case-sensitive prefix are accepted. 4294967296
  // is 2^32, one more than an unsigned 32-bit id can hold.
  for (std::string_view text : {"", "7", "__CHANNEL__:", "__CHANNEL__:abc", "__CHANNEL__:12x", "__CHANNEL__:-1", "__CHANNEL__:+1",
                                "__CHANNEL__: 1", "__CHANNEL__:4294967296", "__channel__:1", "CHANNEL:1", " __CHANNEL__:1"}) {
    auto channel = PageChannel::from_reference(test_.app, "main", text);
    ASSERT_FALSE(channel.ok()) << text;
    EXPECT_EQ(channel.error(), fmt::format("invalid channel value `{}`, expected a string in the `__CHANNEL__:ID` format", text));
  }
  EXPECT_TRUE(test_.host->sent().empty());
}

TEST_F(PageChannelTest, ConcurrentSendersKeepFramesInIndexOrder) {
  auto channel = PageChannel::from_reference(test_.app, "main", "__CHANNEL__:9");
  ASSERT_TRUE(channel.ok());
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) ASSERT_TRUE((*channel)->send(Json{{"from", t}}).ok());
    });
  // Joined before the close, because a send after it would be refused.
  for (auto& s : senders) s.join();
  (*channel)->close();
  auto frames = frames_to("main");
  ASSERT_EQ(frames.size(), 1001u);
  // Taking an index and handing the frame to the host have to be one step. If two senders took 4
  // and 5 but delivered in the other order, position and index would differ here. The 4 * 250
  // messages use 0 to 999 and the end 1000.
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i]["index"], i);
  EXPECT_EQ(frames.back()["end"], true);
}

TEST_F(PageChannelTest, OutlivingTheAppIsHarmless) {
  auto channel = PageChannel::from_reference(test_.app, "main", "__CHANNEL__:1");
  ASSERT_TRUE(channel.ok());
  auto kept = *channel;
  test_.app.reset();
  // The channel does not keep the app alive: with the app gone, a send reports failure.
  EXPECT_FALSE(kept->send(Json(1)).ok());
  kept.reset();
}

TEST_F(PageChannelTest, ControlSurfaceSendsMessagesThenTheEnd) {
  auto answer = test_.app->test_control({"POST", "/channel", R"({"window":"main","channel":"__CHANNEL__:5","messages":["a","b"]})"});
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto frames = frames_to("main");
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1]["message"], "b");
  EXPECT_EQ(frames[2]["index"], 2);
  // The reference is checked even when there are no messages to send, and its error text comes
  // back unchanged.
  auto refused = test_.app->test_control({"POST", "/channel", R"({"window":"main","channel":"5","messages":[]})"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "invalid channel value `5`, expected a string in the `__CHANNEL__:ID` format");
}

}  // namespace
}  // namespace briva::shell
