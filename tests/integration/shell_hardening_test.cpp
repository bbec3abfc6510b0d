// The loopback shell of the real program under attack from the same
// machine: other users, hostile or leaking pages, floods of connections,
// windows that are gone, and the system's requests to end the program.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "program_fixture.hpp"
#include "support/page_bridge.hpp"
#include "support/command_output.hpp"

namespace briva::test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using Json = nlohmann::json;

constexpr std::string_view kHomeLine = "window home: ";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Peak resident memory of a process since the last reset, in KiB.
std::size_t peak_rss_kib(pid_t pid) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}
void reset_peak_rss(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

class ShellHardeningTest : public ProgramTest {
 protected:
  // Starts the program and waits until the home page's address is known.
  void start() {
    program_ = launch();
    auto line = program_->wait_for_line(std::string(kHomeLine), 15s);
    ASSERT_TRUE(line.has_value()) << program_->output() << program_->errors();
    home_url_ = line->substr(kHomeLine.size());
    origin_ = origin_of(home_url_);
    port_ = origin_.substr(origin_.rfind(':') + 1);
  }
  std::string page_url(const std::string& label) {
    const auto snapshot = state(origin_);
    for (const auto& window : snapshot["windows"])
      if (window["label"] == label) return window["page_url"].get<std::string>();
    return {};
  }
  bool alive(PageBridge& page) { return page.invoke("plugin:app|version", Json::object(), 5s).value("ok", false); }

  std::unique_ptr<ProgramProcess> program_;
  std::string home_url_, origin_, port_;
};

TEST_F(ShellHardeningTest, AnotherUsersConnectionIsClosedBeforeAnyAnswer) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  start();
  const std::string curl = "/usr/bin/curl -s -o /dev/null -w '%{http_code}' --max-time 5 '" + home_url_ + "'";
  EXPECT_EQ(testing::command_output("setpriv --reuid=65534 --regid=65534 --clear-groups " + curl), "000") << "nobody got an answer";
  EXPECT_EQ(testing::command_output(curl), "200");
}

TEST_F(ShellHardeningTest, WindowsOpenThroughALauncherPageOnlyTheUserReads) {
  // A stand-in for the desktop's opener records what it is given.
  const auto bin = dir_.path() / "bin";
  std::filesystem::create_directories(bin);
  const auto record = dir_.path() / "opened";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\n"
           << "printf '%s\\n' \"$@\" > '" << record.string() << ".args'\n"
           << "stat -c %a \"$1\" > '" << record.string() << ".mode'\n"
           << "cat \"$1\" > '" << record.string() << ".page'\n"
           << "cat /proc/$$/cmdline > '" << record.string() << ".cmdline'\n"
           << "mv '" << record.string() << ".page' '" << record.string() << "'\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  env_.erase("BRIVA_ASSISTANT_TEST_CONTROL_TOKEN");
  env_["PATH"] = bin.string() + ":/usr/bin:/bin";
  start();
  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(record); }, 15s)) << program_->errors();

  const auto token = home_url_.substr(origin_.size() + 3, 32);
  const auto launcher = dir_.path() / "run" / "brivaneth" / "launch-home.html";
  EXPECT_EQ(read_file(record.string() + ".args"), launcher.string() + "\n");
  EXPECT_EQ(read_file(record.string() + ".cmdline").find(token), std::string::npos);
  EXPECT_EQ(read_file(record.string() + ".mode"), "600\n");
  struct stat folder {};
  ASSERT_EQ(::stat(launcher.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  const auto page = read_file(record);
  EXPECT_NE(page.find("location.replace(\"" + home_url_ + "\")"), std::string::npos) << page;

  // Without the control surface the program ends through its exit signal.
  ASSERT_EQ(::kill(program_->pid(), SIGTERM), 0);
  EXPECT_EQ(program_->wait_exit(10s), 0);
}

TEST_F(ShellHardeningTest, DeepAndAmplifyingFramesAreRefusedWithinAMemoryBound) {
  start();
  PageBridge home(page_url("home"));
  PageBridge overlay(page_url("main"));
  ASSERT_TRUE(alive(home));
  reset_peak_rss(program_->pid());
  const std::size_t before = peak_rss_kib(program_->pid());

  // 100,000 levels in about 200 KB: refused by name, the page goes on.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  auto reply = home.send_frame(R"({"kind":"invoke","id":1001,"cmd":"patch_quick_settings","payload":{"patch":)" + deep + "}}", 1001);
  EXPECT_EQ(reply.value("error", ""), "message nested too deeply") << reply.dump().substr(0, 200);
  reply = home.send_frame(R"({"kind":"invoke","id":1002,"cmd":"plugin:event|emit","payload":{"event":"x","payload":)" + deep + "}}", 1002);
  EXPECT_EQ(reply.value("error", ""), "message nested too deeply");
  ASSERT_TRUE(alive(home));

  // 60 MiB of empty arrays while the overlay's page is answered meanwhile.
  std::string arrays = "[";
  arrays.reserve(60u << 20);
  while (arrays.size() < (60u << 20)) arrays += "[],";
  arrays += "[]]";
  auto flood = std::async(std::launch::async, [&] {
    return home.send_frame(R"({"kind":"invoke","id":1003,"cmd":"plugin:event|emit","payload":{"event":"x","payload":)" + arrays + "}}",
                           1003, 60s);
  });
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(alive(overlay));
  EXPECT_EQ(flood.get().value("error", ""), "message holds too many values");
  ASSERT_TRUE(alive(home));

  // A page may not multiply an event by registering listeners without end,
  // and one event reaches every listener it may register.
  int accepted = 0;
  for (; accepted < 300; ++accepted) {
    auto listened = home.invoke("plugin:event|listen", {{"event", "big"}, {"target", {{"kind", "Any"}}}, {"handler", accepted}});
    if (!listened.value("ok", false)) {
      EXPECT_EQ(listened.value("error", ""), "too many event listeners for this window");
      break;
    }
  }
  EXPECT_EQ(accepted, 256);
  const std::string payload(128u * 1024u, 'e');
  ASSERT_TRUE(overlay.invoke("plugin:event|emit", {{"event", "big"}, {"payload", payload}}).value("ok", false));
  for (int i = 0; i < accepted; ++i) {
    auto event = home.next_event(10s);
    ASSERT_TRUE(event.has_value()) << i;
    EXPECT_EQ((*event)["payload"].get<std::string>().size(), payload.size());
  }

  // A frame over the largest command closes only its own page.
  {
    PageBridge greedy(page_url("home"));
    std::string oversized = R"({"kind":"invoke","id":1,"cmd":"x","payload":")" + std::string(80u << 20, 'a') + "\"}";
    bool closed = false;
    try {
      closed = greedy.send_frame(oversized, 1, 20s).value("error", "") == "no reply";
    } catch (const std::exception&) {
      closed = true;  // the socket went while the frame was still being written
    }
    EXPECT_TRUE(closed);
  }
  EXPECT_TRUE(alive(overlay));

  // Before this change the empty arrays alone cost over 1 GiB.
  const std::size_t grown_mib = (peak_rss_kib(program_->pid()) - before) / 1024;
  EXPECT_LT(grown_mib, 400u) << "peak resident memory grew by " << grown_mib << " MiB";
}

TEST_F(ShellHardeningTest, AFloodOfIdleConnectionsIsAnsweredBusyAndPagesLoadAfterwards) {
  start();
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> idle;
  const auto endpoint = asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(std::stoi(port_)));
  for (int i = 0; i < 64; ++i) {
    idle.emplace_back(io);
    idle.back().connect(endpoint);
  }
  // The 65th connection that has not sent its request yet is one too many.
  EXPECT_TRUE(testing::wait_until([&] { return http_request("GET", home_url_).status == 503; }, 10s));
  for (auto& socket : idle) socket.close();
  EXPECT_TRUE(testing::wait_until([&] { return http_request("GET", home_url_).status == 200; }, 10s));
}

TEST_F(ShellHardeningTest, AClosedWindowsPagesAndTokenLoseTheirRights) {
  start();
  const auto overlay_url = page_url("main");
  PageBridge closing(overlay_url);
  PageBridge other(overlay_url);  // a second page of the window, as during a reload
  ASSERT_TRUE(alive(other));
  // Its reply may not come: the page's own socket goes with the window.
  closing.invoke("plugin:window|close", Json::object(), 5s);
  ASSERT_TRUE(testing::wait_until([&] { return page_url("main").empty(); }));

  // The other page's socket is closed: it can no longer end the program.
  EXPECT_EQ(other.invoke("plugin:process|exit", {{"code", 0}}, 5s).value("error", ""), "no reply");
  EXPECT_FALSE(program_->wait_exit(500ms).has_value());
  EXPECT_EQ(http_request("GET", overlay_url).status, 404);

  // Home, closed and built again by a second launch, has a new address.
  PageBridge home(home_url_);
  home.invoke("plugin:window|close", Json::object(), 5s);
  ASSERT_TRUE(testing::wait_until([&] { return page_url("home").empty(); }));
  EXPECT_EQ(http_request("GET", home_url_).status, 404);
  auto second = launch();
  EXPECT_EQ(second->wait_exit(10s), 0);
  std::string again;
  ASSERT_TRUE(testing::wait_until([&] { return !(again = page_url("home")).empty(); }, 10s));
  EXPECT_NE(again, home_url_);
  EXPECT_EQ(http_request("GET", again).status, 200);
  EXPECT_EQ(http_request("GET", home_url_).status, 404);
}

TEST_F(ShellHardeningTest, TermAndInterruptSignalsEndTheProgramThroughTheTrayExit) {
  for (const int signal : {SIGTERM, SIGINT}) {
    start();
    ASSERT_TRUE(testing::wait_until([&] { return state(origin_)["probes"]["shortcut_jobs_run"] == 1; }));
    ASSERT_EQ(::kill(program_->pid(), signal), 0);
    EXPECT_EQ(program_->wait_exit(10s), 0) << "signal " << signal;
    program_->wait_for_line("read to the end", 2s);
    EXPECT_NE(program_->output().find("tray: quit requested"), std::string::npos) << program_->output();
  }
}

}  // namespace
}  // namespace briva::test
