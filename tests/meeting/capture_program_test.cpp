// Capture end to end: the real program captures a private PulseAudio
// server's pipe microphone and null output; a bridge socket of the home
// window starts and stops it, after the test control surface has bound a
// meeting, and hears every "capture-status" event.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/pulse_server.hpp"
#include "support/fake_backend.hpp"
#include "support/page_bridge.hpp"
#include "support/program_process.hpp"
#include "support/test_paths.hpp"
#include "support/test_shell.hpp"

namespace briva::meeting {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::string_view kControlToken = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";
const std::string kMeeting = "3c9a7e51-0d2b-4f68-a1e4-6b5c8d7f9a20";

const Json kRunningBoth = {{"running", true}, {"mic_ok", true}, {"loopback_ok", true}, {"error", nullptr}, {"issue_code", nullptr}};

// Names of the program's threads whose name begins like a capture thread's.
std::vector<std::string> capture_threads(pid_t pid) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("mic-capture", 0) == 0 || name.rfind("loopback-captu", 0) == 0) found.push_back(name);
  }
  return found;
}

class CaptureProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pulse = audio::test::PulseTestServer::start();
    ASSERT_TRUE(pulse) << "the sound server did not start: " << pulse.error();
    pulse_ = std::move(*pulse);
    ::mkdir((dir_.path() / "run").c_str(), 0700);
    const std::map<std::string, std::string> env = {{"HOME", dir_.path().string()},
                                                    {"PATH", "/usr/bin:/bin"},
                                                    {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
                                                    {"XDG_DATA_HOME", (dir_.path() / "data").string()},
                                                    {"XDG_RUNTIME_DIR", (dir_.path() / "run").string()},
                                                    {"PULSE_SERVER", std::getenv("PULSE_SERVER")},
                                                    {"BRIVA_ASSISTANT_BACKEND_URL", backend_.base_url()},
                                                    {"BRIVA_ASSISTANT_TEST_CONTROL_TOKEN", std::string(kControlToken)},
                                                    {"NO_COLOR", "1"}};
    program_ = std::make_unique<test::ProgramProcess>(test::assistant_binary(), std::vector<std::string>{}, env);
    auto line = program_->wait_for_line("window home: ", 30s);
    ASSERT_TRUE(line.has_value()) << program_->output() << program_->errors();
    const auto url = line->substr(std::string("window home: ").size());
    origin_ = url.substr(0, url.find("/w/"));
    bridge_ = std::make_unique<test::PageBridge>(url);
    auto listening = bridge_->invoke("plugin:event|listen", {{"event", "capture-status"}, {"target", {{"kind", "Any"}}}, {"handler", 3}});
    ASSERT_EQ(listening["ok"], true) << listening.dump();
  }

  test::HttpReply test_action(const std::string& name, const Json& body) {
    return test::http_request("POST", fmt::format("{}/__test/{}/{}", origin_, kControlToken, name), body.dump());
  }
  // The payloads of the next `count` capture-status events.
  std::vector<Json> statuses(std::size_t count) {
    std::vector<Json> out;
    while (out.size() < count) {
      auto event = bridge_->next_event(60s);
      if (!event) break;
      if ((*event)["event"] == "capture-status") out.push_back((*event)["payload"]);
    }
    return out;
  }

  std::unique_ptr<audio::test::PulseTestServer> pulse_;
  testing::TempDir dir_;
  test::FakeBackend backend_;
  std::unique_ptr<test::ProgramProcess> program_;
  std::string origin_;
  std::unique_ptr<test::PageBridge> bridge_;
};

TEST_F(CaptureProgram, CapStopsACaptureAndStopCaptureEndsTheNextOneWithNothingLeftRunning) {
  ASSERT_EQ(test_action("bind-meeting", {{"meetingId", kMeeting}}).status, 200);
  const Json devices = {{"micName", "TestMicrophone"}, {"loopbackName", "TestOutput"}};

  // A one-second cap, in real time.
  Json request = devices;
  request["capSeconds"] = 1;
  auto started = bridge_->invoke("start_capture", request, 60s);
  ASSERT_EQ(started["ok"], true) << started.dump() << program_->output();
  EXPECT_EQ(started["value"], kRunningBoth);
  auto capped = statuses(1);
  ASSERT_EQ(capped.size(), 1u) << program_->output();
  EXPECT_EQ(capped[0], (Json{{"running", false},
                             {"mic_ok", false},
                             {"loopback_ok", false},
                             {"error", "Достигнут лимит длительности (0 мин). Запись остановлена."},
                             {"issue_code", "duration_limit"}}));
  auto status = bridge_->invoke("get_status", Json::object());
  EXPECT_EQ(status["value"], capped[0]);

  // The next capture, stopped by the command.
  started = bridge_->invoke("start_capture", devices, 60s);
  ASSERT_EQ(started["ok"], true) << started.dump() << program_->output();
  EXPECT_EQ(started["value"], kRunningBoth);
  EXPECT_GE(capture_threads(program_->pid()).size(), 2u) << "both capture threads run";
  auto stopped = bridge_->invoke("stop_capture", Json::object(), 60s);
  ASSERT_EQ(stopped["ok"], true) << stopped.dump() << program_->output();
  const Json idle = {{"running", false}, {"mic_ok", false}, {"loopback_ok", false}, {"error", nullptr}, {"issue_code", nullptr}};
  EXPECT_EQ(stopped["value"], idle);
  auto stop_events = statuses(2);
  ASSERT_EQ(stop_events.size(), 2u);
  EXPECT_EQ(stop_events.back(), idle);
  EXPECT_TRUE(testing::wait_until([&] { return capture_threads(program_->pid()).empty(); }, 30s))
      << fmt::format("{}", fmt::join(capture_threads(program_->pid()), ", "));
}

}  // namespace
}  // namespace briva::meeting
