// The tray icon model on the desktop through libayatana-appindicator, under
// an X server of the test's own (Xvfb) and on a private session bus whose
// desktop side is a stand-in watcher and panel: what the panel reads of the
// item and its menu, how they follow the model, the panel's clicks, hiding,
// and a desktop without a watcher or without a bus.
//
// GTK opens one display per process and GIO keeps one session bus
// connection per process, so the whole binary shares one Xvfb and one bus
// (the tray runs GTK on its own thread, as the program does with browser
// tabs); each test has its own watcher and an icon id of its own.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "account/private_secret_service.hpp"
#include "platform/desktop_tray.hpp"
#include "support/log_recorder.hpp"
#include "support/status_notifier_desk.hpp"
#include "support/test_shell.hpp"
#include "support/xvfb_server.hpp"

namespace briva::testing {
namespace {

using Entry = StatusNotifierDesk::Entry;
constexpr std::string_view kNoHost = "tray: no StatusNotifierItem host on the desktop; the tray icon is not shown";

// The display and the bus of the whole binary, and the runtime folder the
// icon pictures go to; stopped once every test has run.
struct Desktop {
  XvfbServer xvfb;
  PrivateSecretService bus{PrivateSecretService::Keyring::None};
  TempDir runtime;

  Desktop() {
    bus.export_environment();
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    // No accessibility bus here: GTK need not look for one.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  }
};

class DesktopEnvironment : public ::testing::Environment {
 public:
  static Desktop& get() { return *desktop_; }
  void SetUp() override { desktop_ = std::make_unique<Desktop>(); }
  void TearDown() override {
    // GTK's thread (the tray's own) lives as long as the process and would
    // end it when its display goes away: it is parked for good first.
    std::promise<void> parked;
    auto done = parked.get_future();
    g_idle_add(+[](gpointer promise) -> gboolean {
      static_cast<std::promise<void>*>(promise)->set_value();
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      return G_SOURCE_REMOVE;
    }, new std::promise<void>(std::move(parked)));
    (void)done.wait_for(std::chrono::seconds(5));
    desktop_.reset();
  }

 private:
  static inline std::unique_ptr<Desktop> desktop_;
};
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

shell::Image picture(std::string name, std::uint32_t width, std::uint32_t height, std::uint8_t shade) {
  shell::Image image;
  image.name = std::move(name);
  image.width = width;
  image.height = height;
  image.rgba.assign(std::size_t{width} * height * 4, shade);
  return image;
}

int next_id() {
  static int id = 0;
  return ++id;
}

struct Model {
  std::shared_ptr<shell::TrayIcon> icon = std::make_shared<shell::TrayIcon>("briva-tray-" + std::to_string(next_id()));
  std::shared_ptr<shell::MenuItem> open = std::make_shared<shell::MenuItem>("tray_open", "Open");
  std::shared_ptr<shell::MenuItem> save = std::make_shared<shell::MenuItem>("tray_save", "Save_as");
  std::shared_ptr<shell::MenuItem> later = std::make_shared<shell::MenuItem>("tray_later", "Later", false);
  std::shared_ptr<shell::MenuItem> quit = std::make_shared<shell::MenuItem>("tray_quit", "Exit");
  std::shared_ptr<shell::Menu> menu =
      std::make_shared<shell::Menu>(std::vector<std::shared_ptr<shell::MenuItem>>{open, save, later, shell::MenuItem::separator(), quit});

  std::mutex mutex;
  std::vector<std::string> chosen;

  Model() {
    icon->set_menu(menu);
    icon->set_tooltip("Brivaneth");
    (void)icon->set_icon(picture("mark", 32, 32, 200));
    icon->on_menu_event([this](const std::string& id) {
      std::lock_guard lock(mutex);
      chosen.push_back(id);
    });
  }
  std::vector<std::string> chosen_ids() {
    std::lock_guard lock(mutex);
    return chosen;
  }
};

std::vector<std::string> labels(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.separator ? "-" : e.label);
  return out;
}

class DesktopTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop_.xvfb.running()) << desktop_.xvfb.failure();
    LogRecorder::installed().clear();
  }
  std::size_t no_host_lines() const { return LogRecorder::installed().count_containing(log::Level::Info, std::string(kNoHost)); }

  Desktop& desktop_ = DesktopEnvironment::get();
  StatusNotifierDesk desk_{desktop_.bus.bus_address()};
  Model model_;
};

TEST_F(DesktopTrayTest, ThePanelSeesTheModelAndFollowsItsChanges) {
  desk_.start_watcher();
  auto tray = platform::make_desktop_tray("Brivaneth", platform::TrayGtkLoop::OwnThread);
  tray->show(model_.icon);
  const auto service = desk_.wait_for_one_item();
  ASSERT_FALSE(service.empty());
  // The library's own object path, named after the icon's id.
  const std::string clean_id = "briva_tray_" + model_.icon->id().substr(std::string("briva-tray-").size());
  EXPECT_EQ(desk_.item_path(service), "/org/ayatana/NotificationItem/" + clean_id);

  StatusNotifierDesk::Item item;
  ASSERT_TRUE(wait_until([&] {
    item = desk_.item(service);
    return item.status == "Active" && !item.icon_name.empty();
  })) << item.status << " " << item.icon_name;
  EXPECT_EQ(item.id, model_.icon->id());
  // The item has no tooltip: the model's tooltip is its title.
  EXPECT_EQ(item.title, "Brivaneth");
  EXPECT_EQ(item.menu, "/org/ayatana/NotificationItem/" + clean_id + "/Menu");
  // The picture as a PNG in the item's icon theme path, under the icon's name.
  ASSERT_FALSE(item.icon_theme_path.empty());
  const auto file = std::filesystem::path(item.icon_theme_path) / (item.icon_name + ".png");
  EXPECT_EQ(testing::png_size(file), (std::pair<std::uint32_t, std::uint32_t>{32, 32})) << file;
  EXPECT_EQ(testing::png_size(std::filesystem::path(item.icon_theme_path) / "hicolor" / "32x32" / "apps" / (item.icon_name + ".png")),
            (std::pair<std::uint32_t, std::uint32_t>{32, 32}));
  EXPECT_TRUE(item.icon_theme_path.starts_with(desktop_.runtime.path().string())) << item.icon_theme_path;

  std::vector<Entry> menu;
  ASSERT_TRUE(wait_until([&] { return (menu = desk_.menu(service)).size() == 5; })) << ::testing::PrintToString(labels(menu));
  // Underscores are no mnemonics: doubled, as dbusmenu wants them.
  EXPECT_EQ(labels(menu), (std::vector<std::string>{"Open", "Save__as", "Later", "-", "Exit"}));
  EXPECT_TRUE(menu[0].enabled);
  EXPECT_FALSE(menu[2].enabled);

  // Each change reaches the panel with the signal that makes it read again.
  struct Change {
    std::string what;
    std::string signal;
    std::function<void()> make;
    std::function<bool()> shown;
  };
  auto fresh = std::make_shared<shell::MenuItem>("tray_fresh", "Fresh");
  const auto first_icon = item.icon_name;
  const Change changes[] = {
      {"label", "ItemsPropertiesUpdated", [&] { (void)model_.open->set_text("Открыть"); },
       [&] { return desk_.menu(service)[0].label == "Открыть"; }},
      {"enabled state", "ItemsPropertiesUpdated", [&] { model_.later->set_enabled(true); },
       [&] { return desk_.menu(service)[2].enabled; }},
      {"item put in", "LayoutUpdated", [&] { ASSERT_TRUE(model_.menu->insert(fresh, 1)); },
       [&] { return labels(desk_.menu(service)) == std::vector<std::string>{"Открыть", "Fresh", "Save__as", "Later", "-", "Exit"}; }},
      {"item taken out", "LayoutUpdated", [&] { ASSERT_TRUE(model_.menu->remove(model_.save)); },
       [&] { return labels(desk_.menu(service)) == std::vector<std::string>{"Открыть", "Fresh", "Later", "-", "Exit"}; }},
      {"icon", "NewIcon", [&] { ASSERT_TRUE(model_.icon->set_icon(picture("dot", 32, 32, 90))); },
       [&] {
         const auto now = desk_.item(service);
         return now.icon_name != first_icon && testing::png_size(std::filesystem::path(now.icon_theme_path) / (now.icon_name + ".png")).first == 32;
       }},
      {"tooltip", "NewTitle", [&] { ASSERT_TRUE(model_.icon->change_tooltip("Brivaneth: идёт запись")); },
       [&] { return desk_.item(service).title == "Brivaneth: идёт запись"; }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    const auto before = desk_.signal_count(change.signal);
    change.make();
    EXPECT_TRUE(desk_.wait_for_signal(change.signal, before));
    EXPECT_TRUE(wait_until(change.shown));
  }
}

TEST_F(DesktopTrayTest, ThePanelsClicksReachTheModel) {
  desk_.start_watcher();
  auto tray = platform::make_desktop_tray("Brivaneth", platform::TrayGtkLoop::OwnThread);
  tray->show(model_.icon);
  const auto service = desk_.wait_for_one_item();
  ASSERT_FALSE(service.empty());
  ASSERT_TRUE(wait_until([&] { return desk_.menu(service).size() == 5; }));

  EXPECT_EQ(desk_.click(service, desk_.entry_id(service, "Open")), "");
  EXPECT_EQ(desk_.click(service, desk_.entry_id(service, "Exit")), "");
  // A disabled entry and a separator do nothing.
  EXPECT_EQ(desk_.click(service, desk_.entry_id(service, "Later")), "");
  EXPECT_EQ(desk_.click(service, desk_.menu(service)[3].id), "");
  EXPECT_TRUE(wait_until([&] { return model_.chosen_ids().size() >= 2; }));
  EXPECT_EQ(model_.chosen_ids(), (std::vector<std::string>{"tray_open", "tray_quit"}));

  // A middle click runs the menu's first entry; a left click is the menu's
  // own (an AppIndicator has no Activate of its own: the panel opens the menu).
  EXPECT_EQ(desk_.secondary_activate(service), "");
  EXPECT_TRUE(wait_until([&] { return model_.chosen_ids().size() == 3; }));
  EXPECT_EQ(model_.chosen_ids(), (std::vector<std::string>{"tray_open", "tray_quit", "tray_open"}));
}

TEST_F(DesktopTrayTest, AHiddenModelMakesTheItemPassiveAndShowingItMakesItActive) {
  desk_.start_watcher();
  auto tray = platform::make_desktop_tray("Brivaneth", platform::TrayGtkLoop::OwnThread);
  tray->show(model_.icon);
  const auto service = desk_.wait_for_one_item();
  ASSERT_FALSE(service.empty());
  ASSERT_TRUE(wait_until([&] { return desk_.item(service).status == "Active"; }));

  auto before = desk_.signal_count("NewStatus");
  model_.icon->set_visible(false);
  EXPECT_TRUE(desk_.wait_for_signal("NewStatus", before));
  EXPECT_TRUE(wait_until([&] { return desk_.item(service).status == "Passive"; }));
  (void)model_.open->set_text("Changed while hidden");
  // A hidden icon takes no clicks.
  ASSERT_TRUE(wait_until([&] { return desk_.menu(service)[0].label == "Changed while hidden"; }));
  EXPECT_EQ(desk_.click(service, desk_.entry_id(service, "Changed while hidden")), "");

  before = desk_.signal_count("NewStatus");
  model_.icon->set_visible(true);
  EXPECT_TRUE(desk_.wait_for_signal("NewStatus", before));
  EXPECT_TRUE(wait_until([&] { return desk_.item(service).status == "Active"; }));
  EXPECT_EQ(desk_.click(service, desk_.entry_id(service, "Changed while hidden")), "");
  EXPECT_TRUE(wait_until([&] { return !model_.chosen_ids().empty(); }));
  EXPECT_EQ(model_.chosen_ids(), (std::vector<std::string>{"tray_open"}));
  EXPECT_EQ(no_host_lines(), 0u);
}

TEST_F(DesktopTrayTest, WithoutAWatcherItSaysSoOnceAndRegistersWhenOneComes) {
  auto tray = platform::make_desktop_tray("Brivaneth", platform::TrayGtkLoop::OwnThread);
  tray->show(model_.icon);
  ASSERT_TRUE(wait_until([&] { return no_host_lines() == 1; })) << ::testing::PrintToString(LogRecorder::installed().lines());
  model_.icon->set_visible(false);
  model_.icon->set_visible(true);
  (void)model_.open->set_text("Open later");

  // A panel that starts after the program still gets the icon.
  desk_.start_watcher();
  const auto service = desk_.wait_for_one_item();
  ASSERT_FALSE(service.empty());
  EXPECT_TRUE(wait_until([&] {
    const auto menu = desk_.menu(service);
    return !menu.empty() && menu[0].label == "Open later";
  }));
  EXPECT_EQ(no_host_lines(), 1u);
  EXPECT_TRUE(wait_until([] { return LogRecorder::installed().has(log::Level::Info, "tray: icon shown in the desktop's notification area"); }));
}

TEST_F(DesktopTrayTest, WithoutABusItSaysSoOnceAndKeepsTheModel) {
  const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
  TempDir empty_runtime;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", empty_runtime.path().c_str(), 1);
  auto tray = platform::make_desktop_tray("Brivaneth", platform::TrayGtkLoop::OwnThread);
  tray->show(model_.icon);
  const bool said = wait_until([&] { return no_host_lines() == 1; });
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ASSERT_TRUE(said) << ::testing::PrintToString(LogRecorder::installed().lines());
  EXPECT_EQ(LogRecorder::installed().field(std::string(kNoHost), "reason"), "no session bus");
  model_.icon->set_visible(false);
  model_.icon->set_visible(true);
  EXPECT_TRUE(model_.icon->menu_event("tray_open"));
  EXPECT_EQ(model_.chosen_ids(), (std::vector<std::string>{"tray_open"}));
  tray.reset();
  EXPECT_EQ(no_host_lines(), 1u);
}

}  // namespace
}  // namespace briva::testing
