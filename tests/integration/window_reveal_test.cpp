// The real program brings its home window back while the user works in
// another application: the window reappears where it was, the activation
// guard keeps the user's application focused through the reveal, and only
// the final step hands the focus to the home window. Driven through the
// test control surface; a second launch asks for the home window.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/fake_backend.hpp"
#include "support/program_process.hpp"
#include "support/test_shell.hpp"
#include "support/test_paths.hpp"

namespace briva::test {
namespace {

constexpr std::string_view kWindowRevealControlToken = "fedcba9876543210fedcba9876543210fedcba9876543210";

class HomeRevealProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((dir_.path() / "run").c_str(), 0700);
    env_ = {{"HOME", dir_.path().string()},
            {"PATH", "/usr/bin:/bin"},
            {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
            {"XDG_DATA_HOME", (dir_.path() / "data").string()},
            {"XDG_RUNTIME_DIR", (dir_.path() / "run").string()},
            {"BRIVA_ASSISTANT_BACKEND_URL", backend_.base_url()},
            {"BRIVA_ASSISTANT_TEST_CONTROL_TOKEN", std::string(kWindowRevealControlToken)},
            {"NO_COLOR", "1"}};
  }

  std::unique_ptr<ProgramProcess> launch() {
    return std::make_unique<ProgramProcess>(briva::test::assistant_binary(), std::vector<std::string>{}, env_);
  }

  nlohmann::json state() {
    auto reply = http_request("GET", fmt::format("{}/__test/{}/state", origin_, kWindowRevealControlToken));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return nlohmann::json::parse(reply.body, nullptr, false);
  }

  void control(const std::string& path, const nlohmann::json& body) {
    auto reply = http_request("POST", fmt::format("{}/__test/{}{}", origin_, kWindowRevealControlToken, path), body.dump());
    ASSERT_EQ(reply.status, 200) << path << ": " << reply.body;
  }

  static nlohmann::json window(const nlohmann::json& snapshot, const std::string& label) {
    for (const auto& w : snapshot["windows"])
      if (w["label"] == label) return w;
    return nullptr;
  }

  // A second launch hands over to the running program, which shows home.
  void second_launch(int jobs_before) {
    auto second = launch();
    ASSERT_EQ(second->wait_exit(std::chrono::seconds(10)), 0) << second->errors();
    ASSERT_TRUE(testing::wait_until([&] { return state()["probes"]["shortcut_jobs_run"] == jobs_before + 1; }));
  }

  testing::TempDir dir_;
  FakeBackend backend_;
  std::map<std::string, std::string> env_;
  std::string origin_;
};

TEST_F(HomeRevealProgramTest, HomeComesBackWhileTheUsersApplicationKeepsTheFocusUntilTheEnd) {
  auto program = launch();
  auto line = program->wait_for_line("window home: ", std::chrono::seconds(15));
  ASSERT_TRUE(line.has_value()) << program->output() << program->errors();
  const auto url = line->substr(std::string("window home: ").size());
  origin_ = url.substr(0, url.find("/w/"));
  ASSERT_TRUE(testing::wait_until([&] { return state()["focus_owner"] == "window:home"; }));

  auto at_start = window(state(), "home");
  EXPECT_EQ(at_start["x"], 410);
  EXPECT_EQ(at_start["y"], 160);
  EXPECT_EQ(at_start["width"], 1100);
  EXPECT_EQ(at_start["height"], 720);
  EXPECT_EQ(at_start["decorations"], false);

  struct Case {
    const char* name;
    const char* action;
  };
  const Case cases[] = {{"hidden", "hide"}, {"minimised", "minimize"}};
  int jobs = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control("/window", {{"label", "home"}, {"action", c.action}});
    control("/focus", {{"external", "meeting-app"}});
    const auto installs = state()["activation_guard"]["installs"].get<std::uint64_t>();

    second_launch(jobs++);
    auto snapshot = state();
    auto home = window(snapshot, "home");
    EXPECT_EQ(home["visible"], true);
    EXPECT_EQ(home["minimized"], false);
    EXPECT_EQ(home["parked"], false);
    EXPECT_EQ(home["x"], 410);
    EXPECT_EQ(home["y"], 160);
    // Nothing took the focus from the user's application before the final step.
    auto history = snapshot["focus_history"];
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history[history.size() - 2], "external:meeting-app");
    EXPECT_EQ(history.back(), "window:home");
    EXPECT_GT(snapshot["activation_guard"]["installs"].get<std::uint64_t>(), installs);
    EXPECT_EQ(snapshot["activation_guard"]["blocked"], false);
    // The overlay stays above the home window.
    EXPECT_EQ(snapshot["z_order"][0], "main");
  }

  EXPECT_EQ(http_request("POST", fmt::format("{}/__test/{}/exit", origin_, kWindowRevealControlToken), "{}").status, 200);
  EXPECT_EQ(program->wait_exit(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace briva::test
