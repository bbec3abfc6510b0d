// The loopback listener on a real socket: every request gets its page,
// only the first "/callback" is handed over, and a cancelled listener is
// gone; another user, a flood of connections, an oversized request and a
// process out of descriptors cannot end the wait or wear the listener out.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "account/oauth_loopback_listener.hpp"
#include "support/program_process.hpp"
#include "support/test_shell.hpp"
#include "support/command_output.hpp"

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

std::vector<std::string> handed_urls(Handed& handed) {
  std::lock_guard lock(handed.mutex);
  return handed.urls;
}

using Socket = boost::asio::ip::tcp::socket;

Socket connect_to(boost::asio::io_context& io, std::uint16_t port) {
  Socket socket(io);
  socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  return socket;
}

// What the listener answers on `socket` until it closes it (at most 5 s).
std::string answer_on(Socket& socket) {
  ::timeval limit{5, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  boost::system::error_code error;
  char chunk[4096];
  while (!error) {
    const auto got = socket.read_some(boost::asio::buffer(chunk), error);
    answer.append(chunk, got);
  }
  return answer;
}

// The stat file of this process's thread of that name.
std::optional<std::filesystem::path> thread_stat(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string thread_name;
    std::getline(comm, thread_name);
    if (thread_name == name) return task.path() / "stat";
  }
  return std::nullopt;
}

// CPU time a thread has used, in clock ticks, read again from its open stat
// file (no descriptor is needed for it).
long cpu_ticks(std::ifstream& stat) {
  stat.clear();
  stat.seekg(0);
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stol(field);
  return ticks;
}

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

// Another local user who learnt the port (and the run's state) must not
// get a page, let alone end the wait with a callback of its own.
TEST(LoopbackListener, AnotherUsersConnectionIsClosedBeforeAnyAnswer) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user (setpriv to uid 65534)";
  auto listener = make_loopback_listener();
  auto handed = std::make_shared<Handed>();
  auto port = listener->start(echo_page(), recording_callback(handed));
  ASSERT_TRUE(port.ok()) << port.error();
  const std::string curl =
      "/usr/bin/curl -s -o /dev/null -w '%{http_code}' --max-time 5 '" + base(*port) + "/callback?code=theirs&state=s'";
  EXPECT_EQ(testing::command_output("setpriv --reuid=65534 --regid=65534 --clear-groups " + curl), "000") << "nobody got an answer";
  EXPECT_TRUE(handed_urls(*handed).empty());

  EXPECT_EQ(test::http_request("GET", base(*port) + "/callback?code=mine&state=s").status, 200);
  ASSERT_TRUE(testing::wait_until([&] { return handed->alive.load() == 0; }));
  EXPECT_EQ(handed_urls(*handed), std::vector<std::string>{base(*port) + "/callback?code=mine&state=s"});
  listener->cancel(*port);
}

// Idle connections beyond the bound are closed at once; a request head
// larger than the bound gets no page. Neither ends the wait, and the
// browser's callback still arrives once they are gone.
TEST(LoopbackListener, ConnectionsAndRequestsAreBounded) {
  auto listener = make_loopback_listener();
  auto handed = std::make_shared<Handed>();
  auto port = listener->start(echo_page(), recording_callback(handed));
  ASSERT_TRUE(port.ok()) << port.error();
  boost::asio::io_context io;
  std::vector<Socket> idle;
  for (int i = 0; i < 16; ++i) idle.push_back(connect_to(io, *port));
  // Each is being served (its 10 s for a request have begun).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto extra = connect_to(io, *port);
  const auto started = std::chrono::steady_clock::now();
  boost::asio::write(extra, boost::asio::buffer(std::string("GET /callback?code=x&state=s HTTP/1.1\r\nHost: a\r\n\r\n")));
  EXPECT_EQ(answer_on(extra), "") << "the 17th connection was served";
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << "closed at once, not at its time limit";
  for (auto& socket : idle) socket.close();

  ASSERT_TRUE(testing::wait_until([&] { return test::http_request("GET", base(*port) + "/favicon.ico").status == 200; }));
  auto large = connect_to(io, *port);
  boost::asio::write(large, boost::asio::buffer("GET /callback?code=x&state=s HTTP/1.1\r\nHost: a\r\nX-Pad: " + std::string(20 * 1024, 'p') +
                                                "\r\n\r\n"));
  EXPECT_EQ(answer_on(large).find("200 OK"), std::string::npos);
  EXPECT_TRUE(handed_urls(*handed).empty());

  EXPECT_EQ(test::http_request("GET", base(*port) + "/callback?code=c&state=s").status, 200);
  ASSERT_TRUE(testing::wait_until([&] { return handed->alive.load() == 0; }));
  EXPECT_EQ(handed_urls(*handed), std::vector<std::string>{base(*port) + "/callback?code=c&state=s"});
  listener->cancel(*port);
}

// With no descriptor left every accept fails while the connection waits:
// the listener pauses between attempts instead of spinning, and serves the
// connection once descriptors are free again.
TEST(LoopbackListener, AFailedAcceptPausesInsteadOfSpinning) {
  auto listener = make_loopback_listener();
  auto handed = std::make_shared<Handed>();
  auto port = listener->start(echo_page(), recording_callback(handed));
  ASSERT_TRUE(port.ok()) << port.error();
  boost::asio::io_context io;
  Socket client(io);
  client.open(boost::asio::ip::tcp::v4());
  std::optional<std::filesystem::path> stat_path;
  ASSERT_TRUE(testing::wait_until([&] { return (stat_path = thread_stat("oauth-loopback")).has_value(); })) << "the listener's thread";
  std::ifstream stat(*stat_path);
  ASSERT_TRUE(stat.is_open());

  ::rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  ::rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  boost::system::error_code connected;
  client.connect({boost::asio::ip::make_address_v4("127.0.0.1"), *port}, connected);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long before = cpu_ticks(stat);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long after = cpu_ticks(stat);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(connected) << connected.message();
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  EXPECT_LT(after - before, ticks_per_second / 10) << "the listener's thread kept a core busy";

  boost::asio::write(client, boost::asio::buffer(std::string("GET /callback?code=c&state=s HTTP/1.1\r\nHost: a\r\n\r\n")));
  EXPECT_NE(answer_on(client).find("200 OK"), std::string::npos);
  ASSERT_TRUE(testing::wait_until([&] { return handed->alive.load() == 0; }));
  EXPECT_EQ(handed_urls(*handed).size(), 1u);
  listener->cancel(*port);
}

}  // namespace
}  // namespace briva::account
