// The loopback listener on a real socket: every request gets its page,
// only the first "/callback" is handed over, and a cancelled listener is
// gone.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "account/oauth_loopback_listener.hpp"
#include "support/program_process.hpp"
#include "support/test_shell.hpp"

namespace briva::account {
namespace {

struct Handed {
  std::mutex mutex;
  std::vector<std::string> urls;
  std::atomic<int> alive{0};  // callbacks not yet destroyed
};

// A callback that records what it gets and counts whether it still exists.
LoopbackCallback recording_callback(const std::shared_ptr<Handed>& handed) {
  struct Token {
    explicit Token(std::shared_ptr<Handed> h) : handed(std::move(h)) { handed->alive += 1; }
    ~Token() { handed->alive -= 1; }
    std::shared_ptr<Handed> handed;
  };
  auto token = std::make_shared<Token>(handed);
  return [token](std::string url) {
    std::lock_guard lock(token->handed->mutex);
    token->handed->urls.push_back(std::move(url));
  };
}

LoopbackPage echo_page() {
  return [](std::string_view target) { return "<p>" + std::string(target) + "</p>"; };
}

std::string base(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

TEST(LoopbackListener, OnlyTheFirstCallbackIsHandedOverAndEveryRequestGetsAPage) {
  auto listener = make_loopback_listener();
  auto handed = std::make_shared<Handed>();
  auto port = listener->start(echo_page(), recording_callback(handed));
  ASSERT_TRUE(port.ok()) << port.error();
  ASSERT_NE(*port, 0);

  auto favicon = test::http_request("GET", base(*port) + "/favicon.ico");
  EXPECT_EQ(favicon.status, 200);
  EXPECT_EQ(favicon.body, "<p>/favicon.ico</p>");
  auto other = test::http_request("GET", base(*port) + "/callbackx?code=1");
  EXPECT_EQ(other.body, "<p>/callbackx?code=1</p>");
  {
    std::lock_guard lock(handed->mutex);
    EXPECT_TRUE(handed->urls.empty());
  }

  auto callback = test::http_request("GET", base(*port) + "/callback?code=c&state=s");
  EXPECT_EQ(callback.status, 200);
  EXPECT_EQ(callback.body, "<p>/callback?code=c&state=s</p>");
  ASSERT_TRUE(testing::wait_until([&] { return handed->alive.load() == 0; }));
  {
    std::lock_guard lock(handed->mutex);
    EXPECT_EQ(handed->urls, std::vector<std::string>{base(*port) + "/callback?code=c&state=s"});
  }
  // Stopped after the hand-over: nothing answers on the port any more.
  ASSERT_TRUE(testing::wait_until([&] { return test::http_request("GET", base(*port) + "/callback").status == 0; }));
  listener->cancel(*port);
  listener->cancel(*port);  // again: no effect
}

TEST(LoopbackListener, CancelStopsTheServerAndDropsTheCallbackUncalled) {
  auto listener = make_loopback_listener();
  auto handed = std::make_shared<Handed>();
  auto first = listener->start(echo_page(), recording_callback(handed));
  auto second = listener->start(echo_page(), recording_callback(handed));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
  EXPECT_EQ(handed->alive.load(), 2);

  listener->cancel(*first);
  EXPECT_EQ(handed->alive.load(), 1);
  EXPECT_EQ(test::http_request("GET", base(*first) + "/callback?code=x").status, 0);
  // The other run's listener is untouched.
  EXPECT_EQ(test::http_request("GET", base(*second) + "/x").status, 200);
  listener->cancel(12345);  // never started: no effect
  listener.reset();         // stops what still runs
  EXPECT_EQ(handed->alive.load(), 0);
  std::lock_guard lock(handed->mutex);
  EXPECT_TRUE(handed->urls.empty());
}

TEST(LoopbackListener, AnIdleConnectionDoesNotHoldUpTheCallback) {
  auto listener = make_loopback_listener();
  auto handed = std::make_shared<Handed>();
  auto port = listener->start(echo_page(), recording_callback(handed));
  ASSERT_TRUE(port.ok());
  // A browser's speculative connection that never sends a request.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket idle(io);
  idle.connect({boost::asio::ip::make_address_v4("127.0.0.1"), *port});
  EXPECT_EQ(test::http_request("GET", base(*port) + "/callback?code=1&state=2").status, 200);
  ASSERT_TRUE(testing::wait_until([&] { return handed->alive.load() == 0; }));
  listener->cancel(*port);
}

}  // namespace
}  // namespace briva::account
