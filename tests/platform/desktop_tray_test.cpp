// The tray icon model on the desktop as a StatusNotifierItem, on a private
// session bus whose desktop side is a stand-in: what the panel reads of the
// item and its menu, how they follow the model, the panel's clicks, hiding,
// and a desktop without a watcher or without a bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "account/private_secret_service.hpp"
#include "platform/desktop_tray.hpp"
#include "support/log_recorder.hpp"
#include "support/status_notifier_desk.hpp"
#include "support/test_shell.hpp"

namespace briva::testing {
namespace {

using Entry = StatusNotifierDesk::Entry;
constexpr std::string_view kNoHost = "tray: no StatusNotifierItem host on the desktop; the tray icon is not shown";

shell::Image picture(std::string name, std::vector<std::uint8_t> rgba, std::uint32_t width) {
  shell::Image image;
  image.name = std::move(name);
  image.width = width;
  image.height = static_cast<std::uint32_t>(rgba.size() / 4 / width);
  image.rgba = std::move(rgba);
  return image;
}

struct Model {
  std::shared_ptr<shell::TrayIcon> icon = std::make_shared<shell::TrayIcon>("briva-tray");
  std::shared_ptr<shell::MenuItem> open = std::make_shared<shell::MenuItem>("tray_open", "Open");
  std::shared_ptr<shell::MenuItem> save = std::make_shared<shell::MenuItem>("tray_save", "Save_as");
  std::shared_ptr<shell::MenuItem> later = std::make_shared<shell::MenuItem>("tray_later", "Later", false);
  std::shared_ptr<shell::MenuItem> quit = std::make_shared<shell::MenuItem>("tray_quit", "Exit");
  std::shared_ptr<shell::Menu> menu =
      std::make_shared<shell::Menu>(std::vector<std::shared_ptr<shell::MenuItem>>{open, save, later, shell::MenuItem::separator(), quit});

  std::mutex mutex;
  std::vector<std::string> chosen;
  std::vector<shell::TrayIconEvent> clicks;

  Model() {
    icon->set_menu(menu);
    icon->set_tooltip("Brivaneth");
    (void)icon->set_icon(picture("mark", {10, 20, 30, 40, 50, 60, 70, 80}, 2));
    icon->on_menu_event([this](const std::string& id) {
      std::lock_guard lock(mutex);
      chosen.push_back(id);
    });
    icon->on_icon_event([this](const shell::TrayIconEvent& event) {
      std::lock_guard lock(mutex);
      clicks.push_back(event);
    });
  }
  std::vector<std::string> chosen_ids() {
    std::lock_guard lock(mutex);
    return chosen;
  }
  std::vector<shell::TrayIconEvent> icon_events() {
    std::lock_guard lock(mutex);
    return clicks;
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
    bus_.export_environment();
    LogRecorder::installed().clear();
  }
  std::size_t no_host_lines() const { return LogRecorder::installed().count_containing(log::Level::Info, std::string(kNoHost)); }

  PrivateSecretService bus_{PrivateSecretService::Keyring::None};
  StatusNotifierDesk desk_{bus_.bus_address()};
  Model model_;
};

TEST_F(DesktopTrayTest, ThePanelSeesTheModelAndFollowsItsChanges) {
  desk_.start_watcher();
  auto tray = platform::make_desktop_tray("Brivaneth");
  tray->show(model_.icon);
  const auto service = desk_.wait_for_one_item();
  ASSERT_FALSE(service.empty());

  auto item = desk_.item(service);
  EXPECT_EQ(item.id, "briva-tray");
  EXPECT_EQ(item.title, "Brivaneth");
  EXPECT_EQ(item.status, "Active");
  EXPECT_EQ(item.tooltip, "Brivaneth");
  EXPECT_FALSE(item.item_is_menu) << "a left click is the program's, not the menu's";
  ASSERT_EQ(item.icon.size(), 1u);
  EXPECT_EQ(item.icon[0].width, 2);
  EXPECT_EQ(item.icon[0].height, 1);
  // ARGB32 in network byte order.
  EXPECT_EQ(item.icon[0].argb, (std::vector<std::uint8_t>{40, 10, 20, 30, 80, 50, 60, 70}));

  auto menu = desk_.menu(service);
  // A lone underscore would mark a mnemonic.
  EXPECT_EQ(labels(menu), (std::vector<std::string>{"Open", "Save__as", "Later", "-", "Exit"}));
  ASSERT_EQ(menu.size(), 5u);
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
  const Change changes[] = {
      {"label", "ItemsPropertiesUpdated", [&] { (void)model_.open->set_text("Открыть"); },
       [&] { return desk_.menu(service)[0].label == "Открыть"; }},
      {"enabled state", "ItemsPropertiesUpdated", [&] { model_.later->set_enabled(true); },
       [&] { return desk_.menu(service)[2].enabled; }},
      {"item put in", "LayoutUpdated", [&] { ASSERT_TRUE(model_.menu->insert(fresh, 1)); },
       [&] { return labels(desk_.menu(service)) == std::vector<std::string>{"Открыть", "Fresh", "Save__as", "Later", "-", "Exit"}; }},
      {"item taken out", "LayoutUpdated", [&] { ASSERT_TRUE(model_.menu->remove(model_.save)); },
       [&] { return labels(desk_.menu(service)) == std::vector<std::string>{"Открыть", "Fresh", "Later", "-", "Exit"}; }},
      {"icon", "NewIcon", [&] { ASSERT_TRUE(model_.icon->set_icon(picture("dot", {1, 2, 3, 4}, 1))); },
       [&] { return desk_.item(service).icon.at(0).argb == std::vector<std::uint8_t>{4, 1, 2, 3}; }},
      {"tooltip", "NewToolTip", [&] { ASSERT_TRUE(model_.icon->change_tooltip("Brivaneth: идёт запись")); },
       [&] { return desk_.item(service).tooltip == "Brivaneth: идёт запись"; }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    const auto before = desk_.signal_count(change.signal);
    change.make();
    EXPECT_TRUE(desk_.wait_for_signal(change.signal, before));
    EXPECT_TRUE(change.shown());
  }
}

TEST_F(DesktopTrayTest, ThePanelsClicksReachTheModel) {
  desk_.start_watcher();
  auto tray = platform::make_desktop_tray("Brivaneth");
  tray->show(model_.icon);
  const auto service = desk_.wait_for_one_item();
  ASSERT_FALSE(service.empty());

  EXPECT_EQ(desk_.click(service, desk_.entry_id(service, "Open")), "");
  EXPECT_EQ(desk_.click(service, desk_.entry_id(service, "Exit")), "");
  // A disabled entry and a separator do nothing; an unknown entry is an error.
  EXPECT_EQ(desk_.click(service, desk_.entry_id(service, "Later")), "");
  EXPECT_EQ(desk_.click(service, desk_.menu(service)[3].id), "");
  EXPECT_NE(desk_.click(service, 999), "");
  EXPECT_TRUE(wait_until([&] { return model_.chosen_ids().size() >= 2; }));
  EXPECT_EQ(model_.chosen_ids(), (std::vector<std::string>{"tray_open", "tray_quit"}));

  // Activate is the left button, ContextMenu the right one.
  EXPECT_EQ(desk_.activate(service), "");
  EXPECT_EQ(desk_.context_menu(service), "");
  std::vector<std::pair<shell::MouseButton, shell::ButtonState>> presses;
  for (const auto& event : model_.icon_events()) presses.emplace_back(event.button, event.state);
  using B = shell::MouseButton;
  using S = shell::ButtonState;
  EXPECT_EQ(presses, (std::vector<std::pair<B, S>>{{B::Left, S::Down}, {B::Left, S::Up}, {B::Right, S::Down}, {B::Right, S::Up}}));
}

TEST_F(DesktopTrayTest, AHiddenModelGivesTheIconUpAndShowingItBringsItBack) {
  desk_.start_watcher();
  auto tray = platform::make_desktop_tray("Brivaneth");
  tray->show(model_.icon);
  const auto first = desk_.wait_for_one_item();
  ASSERT_FALSE(first.empty());

  model_.icon->set_visible(false);
  EXPECT_TRUE(desk_.wait_for_items([](const auto& items) { return items.empty(); }));
  (void)model_.open->set_text("Changed while hidden");

  model_.icon->set_visible(true);
  const auto again = desk_.wait_for_one_item();
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(desk_.item(again).status, "Active");
  EXPECT_EQ(desk_.menu(again)[0].label, "Changed while hidden");
  EXPECT_EQ(desk_.click(again, desk_.entry_id(again, "Changed while hidden")), "");
  EXPECT_TRUE(wait_until([&] { return model_.chosen_ids() == std::vector<std::string>{"tray_open"}; }));
  EXPECT_EQ(no_host_lines(), 0u);
}

TEST_F(DesktopTrayTest, WithoutAWatcherItSaysSoOnceAndRegistersWhenOneComes) {
  auto tray = platform::make_desktop_tray("Brivaneth");
  tray->show(model_.icon);
  ASSERT_TRUE(wait_until([&] { return no_host_lines() == 1; })) << ::testing::PrintToString(LogRecorder::installed().lines());
  model_.icon->set_visible(false);
  model_.icon->set_visible(true);
  (void)model_.open->set_text("Open later");

  // A panel that starts after the program still gets the icon.
  desk_.start_watcher();
  const auto service = desk_.wait_for_one_item();
  ASSERT_FALSE(service.empty());
  EXPECT_EQ(desk_.menu(service)[0].label, "Open later");
  EXPECT_EQ(no_host_lines(), 1u);
  EXPECT_TRUE(LogRecorder::installed().has(log::Level::Info, "tray: icon shown in the desktop's notification area"));
}

TEST(DesktopTrayWithoutBus, SaysSoOnceAndKeepsTheModel) {
  TempDir runtime;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  LogRecorder::installed().clear();
  Model model;
  auto tray = platform::make_desktop_tray("Brivaneth");
  tray->show(model.icon);
  ASSERT_TRUE(wait_until([&] { return LogRecorder::installed().count_containing(log::Level::Info, std::string(kNoHost)) == 1; }));
  EXPECT_EQ(LogRecorder::installed().field(std::string(kNoHost), "reason"), "no session bus");
  model.icon->set_visible(false);
  model.icon->set_visible(true);
  EXPECT_TRUE(model.icon->menu_event("tray_open"));
  EXPECT_EQ(model.chosen_ids(), (std::vector<std::string>{"tray_open"}));
  tray.reset();
  EXPECT_EQ(LogRecorder::installed().count_containing(log::Level::Info, std::string(kNoHost)), 1u);
}

}  // namespace
}  // namespace briva::testing
