// Capture end to end: the real program captures a private PulseAudio
// server's pipe microphone and null output; a bridge socket of the home
// window starts and stops it, after the test control surface has bound a
// meeting, and hears every "capture-status" event.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/env.hpp"
#include "capture_program.hpp"

namespace briva::meeting::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const Json kRunningBoth = {{"running", true}, {"mic_ok", true}, {"loopback_ok", true}, {"error", nullptr}, {"issue_code", nullptr}};
const Json kIdle = {{"running", false}, {"mic_ok", false}, {"loopback_ok", false}, {"error", nullptr}, {"issue_code", nullptr}};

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

TEST_F(CaptureProgram, CapStopsACaptureAndStopCaptureEndsTheNextOneWithNothingLeftRunning) {
  launch();
  auto& home = program->home();

  // A one-second cap, in real time.
  Json request = kDevices;
  request["capSeconds"] = 1;
  auto started = home.invoke("start_capture", request, 60s);
  ASSERT_EQ(started["ok"], true) << started.dump() << log_text();
  EXPECT_EQ(started["value"], kRunningBoth);
  ASSERT_TRUE(wait_for([&] { return !statuses().empty(); })) << log_text();
  auto capped = statuses()[0];
  EXPECT_EQ(capped, (Json{{"running", false},
                          {"mic_ok", false},
                          {"loopback_ok", false},
                          {"error", "Достигнут лимит длительности (0 мин). Запись остановлена."},
                          {"issue_code", "duration_limit"}}));
  auto status = home.invoke("get_status", Json::object());
  EXPECT_EQ(status["value"], capped);

  // The next capture, stopped by the command.
  started = home.invoke("start_capture", kDevices, 60s);
  ASSERT_EQ(started["ok"], true) << started.dump() << log_text();
  EXPECT_EQ(started["value"], kRunningBoth);
  EXPECT_GE(capture_threads(program->program->pid()).size(), 2u) << "both capture threads run";
  auto stopped = home.invoke("stop_capture", Json::object(), 60s);
  ASSERT_EQ(stopped["ok"], true) << stopped.dump() << log_text();
  EXPECT_EQ(stopped["value"], kIdle);
  ASSERT_TRUE(wait_for([&] { return statuses().size() >= 3; }));
  EXPECT_EQ(statuses().back(), kIdle);
  EXPECT_TRUE(::briva::testing::wait_until([&] { return capture_threads(program->program->pid()).empty(); }, 30s))
      << fmt::format("{}", fmt::join(capture_threads(program->program->pid()), ", "));
}

}  // namespace
}  // namespace briva::meeting::testing
