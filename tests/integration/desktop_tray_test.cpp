// The real program's tray icon on the desktop (libayatana-appindicator,
// with browser tabs: GTK on the tray's own thread), under an X server of
// the test's own and on a private session bus whose desktop side is a
// stand-in watcher and panel: the item and its menu as the panel reads
// them, the menu's entries and the icon's middle click driving the
// program, the language and stealth mode followed live, and a desktop
// without a watcher or without a display.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "account/private_secret_service.hpp"
#include "integration/program_fixture.hpp"
#include "support/page_bridge.hpp"
#include "support/status_notifier_desk.hpp"
#include "support/xvfb_server.hpp"

namespace briva::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::string_view kNoHost = "tray: no StatusNotifierItem host on the desktop; the tray icon is not shown";
constexpr std::string_view kNoDisplay = "tray: no display for the tray icon; the tray icon is not shown";

std::vector<std::string> labels(const std::vector<testing::StatusNotifierDesk::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.separator ? "-" : e.label);
  return out;
}

// A loopback port nobody listens on now.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// The names of the process's threads.
std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    names.push_back(name);
  }
  return names;
}

// The answer to a click on Exit: the menu answers at once and the program
// then ends, which may come before the answer has left it.
::testing::AssertionResult exit_click_answered(const std::string& error) {
  if (error.empty() || error.find("NoReply") != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << error;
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
    ASSERT_TRUE(xvfb_.running()) << xvfb_.failure();
    env_["DISPLAY"] = xvfb_.display();
    env_["NO_AT_BRIDGE"] = "1";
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
  // Hides the home window and sees it stay hidden a moment (the start-up's
  // own reveal of it may still be finishing under load).
  void hide_home() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      ASSERT_EQ(http_request("POST", fmt::format("{}/__test/{}/window", origin_, kControlToken), Json{{"label", "home"}, {"action", "hide"}}.dump())
                    .status,
                200);
      std::this_thread::sleep_for(300ms);
      if (window("home")["visible"] == false) return;
    }
    FAIL() << "the home window did not stay hidden";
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

  testing::XvfbServer xvfb_{"1280x800x24"};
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

  // The library's item: its id, its title (the tooltip's text), the black
  // mark as a 32 x 32 PNG under the item's icon theme path.
  EXPECT_EQ(desk_.item_path(service), "/org/ayatana/NotificationItem/briva_tray");
  // With browser tabs nothing else runs GTK: the tray has a thread for it.
  const auto threads = thread_names(program_->pid());
  EXPECT_NE(std::find(threads.begin(), threads.end(), "tray-gtk"), threads.end()) << ::testing::PrintToString(threads);
  testing::StatusNotifierDesk::Item item;
  ASSERT_TRUE(testing::wait_until([&] {
    item = desk_.item(service);
    return item.status == "Active" && !item.icon_name.empty();
  })) << item.status;
  EXPECT_EQ(item.id, "briva-tray");
  EXPECT_EQ(item.title, "Brivaneth");
  EXPECT_EQ(testing::png_size(std::filesystem::path(item.icon_theme_path) / (item.icon_name + ".png")), (std::pair<std::uint32_t, std::uint32_t>{32, 32}))
      << item.icon_theme_path << " " << item.icon_name;
  const std::vector<std::string> english{"Open", "Start meeting", "Settings", "-", "Exit"};
  EXPECT_TRUE(testing::wait_until([&] { return labels(desk_.menu(service)) == english; })) << ::testing::PrintToString(labels(desk_.menu(service)));
  for (const auto& entry : desk_.menu(service)) EXPECT_TRUE(entry.enabled) << entry.label;

  // Open, and a middle click on the icon, each bring the home window back
  // (a left click opens the menu, as AppIndicators' do).
  ASSERT_TRUE(testing::wait_until([&] { return window("home")["visible"] == true; }));
  hide_home();
  EXPECT_EQ(desk_.click(service, desk_.entry_id(service, "Open")), "");
  EXPECT_TRUE(testing::wait_until([&] { return window("home")["visible"] == true; }));
  hide_home();
  EXPECT_EQ(desk_.secondary_activate(service), "");
  EXPECT_TRUE(testing::wait_until([&] { return window("home")["visible"] == true; }));

  // A new interface language relabels the menu the panel shows.
  PageBridge home(window("home")["page_url"].get<std::string>());
  const auto patched = home.invoke("patch_quick_settings", {{"patch", {{"ui_locale", "de"}}}});
  ASSERT_EQ(patched["ok"], true) << patched.dump();
  const std::vector<std::string> german{"Öffnen", "Meeting starten", "Einstellungen", "-", "Beenden"};
  EXPECT_TRUE(testing::wait_until([&] { return labels(desk_.menu(service)) == german; })) << ::testing::PrintToString(labels(desk_.menu(service)));

  // Stealth mode makes the item passive (hosts hide it); turning it off
  // makes it active again.
  const auto on = home.invoke("set_stealth_mode", {{"enabled", true}});
  ASSERT_EQ(on["ok"], true) << on.dump();
  EXPECT_TRUE(testing::wait_until([&] { return desk_.item(service).status == "Passive"; })) << desk_.item(service).status;
  const auto off = home.invoke("set_stealth_mode", {{"enabled", false}});
  ASSERT_EQ(off["ok"], true) << off.dump();
  EXPECT_TRUE(testing::wait_until([&] { return desk_.item(service).status == "Active"; })) << desk_.item(service).status;
  EXPECT_EQ(labels(desk_.menu(service)), german);

  // Exit runs the tray's exit flow: with no meeting the program ends.
  EXPECT_TRUE(exit_click_answered(desk_.click(service, desk_.entry_id(service, "Beenden"))));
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

TEST_F(DesktopTrayProgramTest, WithoutADisplayTheProgramSaysSoOnceAndRunsOn) {
  env_.erase("DISPLAY");
  desk_.start_watcher();
  start();
  ASSERT_TRUE(wait_for_output(kNoDisplay)) << program_->output();
  EXPECT_TRUE(desk_.items().empty());
  const auto snapshot = state(origin_);
  ASSERT_EQ(snapshot["trays"].size(), 1u);
  EXPECT_EQ(snapshot["trays"][0]["visible"], true);
  (void)http_request("POST", fmt::format("{}/__test/{}/tray/menu", origin_, kControlToken), Json{{"id", "tray_quit"}}.dump());
  EXPECT_EQ(program_->wait_exit(10s), 0);
  (void)program_->wait_for_line("read to the end", 2s);
  EXPECT_EQ(occurrences(program_->output(), kNoDisplay), 1u) << program_->output();
  EXPECT_EQ(occurrences(program_->output(), kNoHost), 0u) << program_->output();
}

TEST_F(DesktopTrayProgramTest, WithNativeWindowsTheTrayJoinsTheirGtkLoop) {
  const int port = free_port();
  ASSERT_NE(port, 0);
  env_["BRIVA_ASSISTANT_WINDOWS"] = "native";
  env_["BRIVA_ASSISTANT_SHELL_PORT"] = std::to_string(port);
  desk_.start_watcher();
  program_ = launch();
  const auto chosen = program_->wait_for_line("windows: ", 60s);
  ASSERT_TRUE(chosen.has_value()) << program_->output() << program_->errors();
  ASSERT_TRUE(chosen->starts_with("windows: native desktop windows")) << *chosen;
  origin_ = fmt::format("http://127.0.0.1:{}", port);

  const auto service = desk_.wait_for_one_item(30s);
  ASSERT_FALSE(service.empty()) << program_->output();
  const std::vector<std::string> english{"Open", "Start meeting", "Settings", "-", "Exit"};
  EXPECT_TRUE(testing::wait_until([&] { return labels(desk_.menu(service)) == english; })) << ::testing::PrintToString(labels(desk_.menu(service)));
  EXPECT_TRUE(testing::wait_until([&] { return desk_.item(service).status == "Active"; }));
  // GTK is the native windows': the tray has no thread of its own.
  for (const auto& name : thread_names(program_->pid())) EXPECT_NE(name, "tray-gtk");

  ASSERT_TRUE(testing::wait_until([&] { return window("home")["visible"] == true; }, 30s));
  hide_home();
  EXPECT_EQ(desk_.click(service, desk_.entry_id(service, "Open")), "");
  EXPECT_TRUE(testing::wait_until([&] { return window("home")["visible"] == true; }, 10s));

  EXPECT_TRUE(exit_click_answered(desk_.click(service, desk_.entry_id(service, "Exit"))));
  EXPECT_EQ(program_->wait_exit(20s), 0);
  (void)program_->wait_for_line("read to the end", 2s);
  EXPECT_NE(program_->output().find("tray_exit: shutting down application"), std::string::npos) << program_->output();
  EXPECT_EQ(occurrences(program_->output(), kNoHost), 0u);
}

}  // namespace
}  // namespace briva::test
