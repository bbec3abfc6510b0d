// The tray and the housekeeping commands in the real program: the tray
// model as the control surface shows it, its Open, Settings and Exit items
// clicked there, and commands invoked over each page's bridge socket.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/fake_backend.hpp"
#include "support/page_bridge.hpp"
#include "support/program_process.hpp"
#include "support/test_shell.hpp"
#include "support/test_paths.hpp"

namespace briva::test {
namespace {

using Json = nlohmann::json;

// Has to match the token given to the program in its environment, since state() and control() put
// it into each control path.
constexpr std::string_view kTrayBridgeControlToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

using Bridge = PageBridge;

// Starts the real program once per test and talks to it only from outside: HTTP for the control
// surface, bridge sockets for the pages.
class TrayProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((dir_.path() / "run").c_str(), 0700);
    // Stealth mode off: the tray icon is shown.
    const auto config = dir_.path() / "config" / "com.brivaneth.briva-assistant";
    // The settings file has to exist before the launch further down, so that the program can find
    // it when it starts.
    std::filesystem::create_directories(config);
    std::ofstream(config / "stealth.json") << R"({"enabled": false})";
    env_ = {{"HOME", dir_.path().string()},
            {"PATH", "/usr/bin:/bin"},
            {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
            {"XDG_DATA_HOME", (dir_.path() / "data").string()},
            {"XDG_RUNTIME_DIR", (dir_.path() / "run").string()},
            {"BRIVA_ASSISTANT_BACKEND_URL", backend_.base_url()},
            {"BRIVA_ASSISTANT_TEST_CONTROL_TOKEN", std::string(kTrayBridgeControlToken)},
            {"NO_COLOR", "1"}};
    program_ = std::make_unique<ProgramProcess>(briva::test::assistant_binary(), std::vector<std::string>{}, env_);
    // This line carries the only address the test gets. A fatal failure in SetUp makes GoogleTest
    // skip the test body, so origin_ is filled in whenever a test runs.
    auto line = program_->wait_for_line("window home: ", std::chrono::seconds(15));
    ASSERT_TRUE(line.has_value()) << program_->output() << program_->errors();
    const auto url = line->substr(std::string("window home: ").size());
    origin_ = url.substr(0, url.find("/w/"));
  }

  Json state() {
    auto reply = http_request("GET", fmt::format("{}/__test/{}/state", origin_, kTrayBridgeControlToken));
    EXPECT_EQ(reply.status, 200) << reply.body;
    // With exceptions off, a body that is not JSON gives a discarded value instead of a throw.
    return Json::parse(reply.body, nullptr, false);
  }
  HttpReply control(const std::string& path, const Json& body) {
    return http_request("POST", fmt::format("{}/__test/{}{}", origin_, kTrayBridgeControlToken, path), body.dump());
  }
  // Takes a new snapshot on each call, so it can be polled. An unknown label gives null, and
  // indexing that null gives null again, so a check for "visible" == true fails quietly and the
  // wait goes on.
  Json window(const std::string& label) {
    const auto snapshot = state();  // the loop must not run over a temporary's member
    for (const auto& w : snapshot["windows"])
      if (w["label"] == label) return w;
    return nullptr;
  }
  Json tray() {
    const auto snapshot = state();
    for (const auto& t : snapshot["trays"])
      if (t["id"] == "briva-tray") return t;
    return nullptr;
  }

  // Members are destroyed in reverse order, so program_ goes before the backend and the directory
  // it was started with.
  testing::TempDir dir_;
  FakeBackend backend_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<ProgramProcess> program_;
  std::string origin_;
};

TEST_F(TrayProgramTest, TrayOpensHomeCommandsAnswerOverTheBridgeAndExitEndsTheProgram) {
  ASSERT_TRUE(testing::wait_until([&] { return window("home")["visible"] == true; }));
  auto icon = tray();
  ASSERT_FALSE(icon.is_null());
  EXPECT_EQ(icon["visible"], true);
  EXPECT_EQ(icon["tooltip"], "Brivaneth");
  EXPECT_EQ(icon["icon"], "tray-black");
  std::vector<std::string> items;
  // Ordinary items may lack the "separator" key, hence the default of false. A separator is noted
  // as "-" and its text is never read.
  for (const auto& item : icon["menu"]) items.push_back(item.value("separator", false) ? "-" : item["text"].get<std::string>());
  EXPECT_EQ(items, (std::vector<std::string>{"Open", "Start meeting", "Settings", "-", "Exit"}));
  // The brand icon is set by its own main-thread job, which may follow the show.
  EXPECT_TRUE(testing::wait_until([&] { return window("home")["icon"] == "window-black"; })) << window("home").dump();

  // Open shows the hidden home window again.
  ASSERT_EQ(control("/window", {{"label", "home"}, {"action", "hide"}}).status, 200);
  // Checked without waiting, so the hide must have taken effect by the time the control surface
  // replies. It also makes the later wait meaningful: only the click can make the window visible
  // again.
  ASSERT_EQ(window("home")["visible"], false);
  auto clicked = control("/tray/menu", {{"id", "tray_open"}});
  ASSERT_EQ(clicked.status, 200) << clicked.body;
  EXPECT_TRUE(testing::wait_until([&] { return window("home")["visible"] == true; }));
  EXPECT_NE(control("/tray/menu", {{"id", "tray_return_meeting"}}).status, 200) << "not in the menu";

  // Every page asks the same version; home-only commands refuse the overlay.
  Bridge home(window("home")["page_url"].get<std::string>());
  Bridge overlay(window("main")["page_url"].get<std::string>());
  for (Bridge* page : {&home, &overlay}) {
    auto version = page->invoke("get_app_version", Json::object());
    EXPECT_EQ(version["ok"], true) << version.dump();
    EXPECT_EQ(version["value"], "0.1.620");
  }

  ASSERT_EQ(control("/tray/menu", {{"id", "tray_settings"}}).status, 200);
  // The overlay asks first, while the Settings click may already be pending. Its refusal must not
  // use up the action, because the home page still has to receive it below.
  auto from_overlay = overlay.invoke("take_pending_tray_home_actions", {{"settingsAvailable", true}});
  EXPECT_EQ(from_overlay["ok"], false);
  EXPECT_EQ(from_overlay["error"], "home window only");
  // Declared outside the lambda so that the reply which ended the wait is the one compared below,
  // without a further take.
  Json taken;
  ASSERT_TRUE(testing::wait_until([&] {
    taken = home.invoke("take_pending_tray_home_actions", {{"settingsAvailable", true}});
    return taken["value"]["open_settings"] == true;
  })) << taken.dump();
  EXPECT_EQ(taken["value"], (Json{{"open_settings", true}, {"exit_blocked", false}}));
  auto phase = home.invoke("report_startup_phase", {{"phase", "home_ready"}});
  EXPECT_EQ(phase["ok"], true) << phase.dump();
  EXPECT_EQ(overlay.invoke("meeting_active", Json::object())["value"], false);

  // The program may end before the control surface has written its answer.
  (void)control("/tray/menu", {{"id", "tray_quit"}});
  EXPECT_EQ(program_->wait_exit(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace briva::test
