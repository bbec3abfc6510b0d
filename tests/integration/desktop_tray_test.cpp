// The real program's tray icon on the desktop, on a private session bus
// whose desktop side is a stand-in watcher and panel: the item and its menu
// as the panel reads them, the menu's entries and the icon's click driving
// the program, the language and stealth mode followed live, and a desktop
// without a watcher.
#include <filesystem>
#include <fstream>

#include "account/private_secret_service.hpp"
#include "integration/program_fixture.hpp"
#include "support/page_bridge.hpp"
#include "support/status_notifier_desk.hpp"

namespace briva::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::string_view kNoHost = "tray: no StatusNotifierItem host on the desktop; the tray icon is not shown";

std::vector<std::string> labels(const std::vector<testing::StatusNotifierDesk::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.separator ? "-" : e.label);
  return out;
}

std::size_t occurrences(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

class DesktopTrayProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // Stealth mode off: the tray icon is shown.
    const auto config = dir_.path() / "config" / "com.brivaneth.briva-assistant";
    std::filesystem::create_directories(config);
    std::ofstream(config / "stealth.json") << R"({"enabled": false})";
    env_["DBUS_SESSION_BUS_ADDRESS"] = bus_.bus_address();
  }

  void start() {
    program_ = launch();
    auto line = program_->wait_for_line("window home: ", 15s);
    ASSERT_TRUE(line.has_value()) << program_->output() << program_->errors();
    origin_ = origin_of(line->substr(std::string("window home: ").size()));
  }

  Json window(const std::string& label) {
    const auto snapshot = state(origin_);
    for (const auto& w : snapshot["windows"])
      if (w["label"] == label) return w;
    return nullptr;
  }
  void hide_home() {
    ASSERT_EQ(http_request("POST", fmt::format("{}/__test/{}/window", origin_, kControlToken), Json{{"label", "home"}, {"action", "hide"}}.dump())
                  .status,
              200);
    ASSERT_EQ(window("home")["visible"], false);
  }
  // Reads the program's output until `text` shows up in it.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (program_->output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      (void)program_->wait_for_line("\x01", 100ms);
    }
    return true;
  }

  testing::PrivateSecretService bus_{testing::PrivateSecretService::Keyring::None};
  testing::StatusNotifierDesk desk_{bus_.bus_address()};
  std::unique_ptr<ProgramProcess> program_;
  std::string origin_;
};

TEST_F(DesktopTrayProgramTest, ThePanelShowsTheTrayAndItsEntriesDriveTheProgram) {
  desk_.start_watcher();
  start();
  auto service = desk_.wait_for_one_item(15s);
  ASSERT_FALSE(service.empty()) << program_->output();

  const auto item = desk_.item(service);
  EXPECT_EQ(item.title, "Brivaneth");
  EXPECT_EQ(item.tooltip, "Brivaneth");
  EXPECT_EQ(item.status, "Active");
  ASSERT_EQ(item.icon.size(), 1u);
  EXPECT_EQ(item.icon[0].width, 32);
  EXPECT_EQ(item.icon[0].argb.size(), 32u * 32u * 4u);
  EXPECT_EQ(labels(desk_.menu(service)), (std::vector<std::string>{"Open", "Start meeting", "Settings", "-", "Exit"}));
  for (const auto& entry : desk_.menu(service)) EXPECT_TRUE(entry.enabled) << entry.label;

  // Open, and a left click on the icon, each bring the home window back.
  ASSERT_TRUE(testing::wait_until([&] { return window("home")["visible"] == true; }));
  hide_home();
  EXPECT_EQ(desk_.click(service, desk_.entry_id(service, "Open")), "");
  EXPECT_TRUE(testing::wait_until([&] { return window("home")["visible"] == true; }));
  hide_home();
  EXPECT_EQ(desk_.activate(service), "");
  EXPECT_TRUE(testing::wait_until([&] { return window("home")["visible"] == true; }));

  // A new interface language relabels the menu the panel shows.
  PageBridge home(window("home")["page_url"].get<std::string>());
  const auto patched = home.invoke("patch_quick_settings", {{"patch", {{"ui_locale", "de"}}}});
  ASSERT_EQ(patched["ok"], true) << patched.dump();
  const std::vector<std::string> german{"Öffnen", "Meeting starten", "Einstellungen", "-", "Beenden"};
  EXPECT_TRUE(testing::wait_until([&] { return labels(desk_.menu(service)) == german; })) << ::testing::PrintToString(labels(desk_.menu(service)));

  // Stealth mode takes the icon off the desktop; turning it off brings it back.
  const auto on = home.invoke("set_stealth_mode", {{"enabled", true}});
  ASSERT_EQ(on["ok"], true) << on.dump();
  EXPECT_TRUE(desk_.wait_for_items([](const auto& items) { return items.empty(); })) << ::testing::PrintToString(desk_.items());
  const auto off = home.invoke("set_stealth_mode", {{"enabled", false}});
  ASSERT_EQ(off["ok"], true) << off.dump();
  service = desk_.wait_for_one_item();
  ASSERT_FALSE(service.empty());
  EXPECT_EQ(labels(desk_.menu(service)), german);

  // Exit runs the tray's exit flow: with no meeting the program ends.
  EXPECT_EQ(desk_.click(service, desk_.entry_id(service, "Beenden")), "");
  EXPECT_EQ(program_->wait_exit(10s), 0);
  (void)program_->wait_for_line("read to the end", 2s);
  EXPECT_NE(program_->output().find("tray_exit: shutting down application"), std::string::npos) << program_->output();
  EXPECT_EQ(occurrences(program_->output(), kNoHost), 0u);
}

TEST_F(DesktopTrayProgramTest, WithoutAWatcherTheProgramSaysSoOnceAndRunsOn) {
  start();
  ASSERT_TRUE(wait_for_output(kNoHost)) << program_->output();
  // The tray model is there all the same, and its Exit still ends the program.
  const auto snapshot = state(origin_);
  ASSERT_EQ(snapshot["trays"].size(), 1u);
  EXPECT_EQ(snapshot["trays"][0]["visible"], true);
  (void)http_request("POST", fmt::format("{}/__test/{}/tray/menu", origin_, kControlToken), Json{{"id", "tray_quit"}}.dump());
  EXPECT_EQ(program_->wait_exit(10s), 0);
  (void)program_->wait_for_line("read to the end", 2s);
  EXPECT_EQ(occurrences(program_->output(), kNoHost), 1u) << program_->output();
}

}  // namespace
}  // namespace briva::test
