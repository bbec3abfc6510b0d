#pragma once
// The desktop's side of a tray icon, on a private session bus: a stand-in
// org.kde.StatusNotifierWatcher that keeps the items registered with it
// (by bus name, or by object path on the caller's connection, as
// libayatana-appindicator registers) and drops an item whose bus name goes
// away (as desktops do), and the panel's reads and clicks of an item and of
// its menu over com.canonical.dbusmenu.
// Its bus work runs on a thread of its own; every call here may come from
// any thread and waits for its answer.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace briva::testing {

class StatusNotifierDesk {
 public:
  // Connects to the bus; the watcher starts only with start_watcher().
  explicit StatusNotifierDesk(const std::string& bus_address);
  ~StatusNotifierDesk();
  StatusNotifierDesk(const StatusNotifierDesk&) = delete;
  StatusNotifierDesk& operator=(const StatusNotifierDesk&) = delete;

  // Takes the watcher's name and returns once the bus gave it.
  void start_watcher();

  // The bus names of the registered items, in the order they came.
  std::vector<std::string> items() const;
  // Waits until `condition` holds for the registered items.
  bool wait_for_items(const std::function<bool(const std::vector<std::string>&)>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits for exactly one registered item and returns its name ("" when none came).
  std::string wait_for_one_item(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;
  };
  struct Item {
    std::string id;
    std::string title;
    std::string status;
    std::string tooltip;  // the tooltip's title, where the item has one
    std::string menu;     // the menu's object path
    bool item_is_menu = true;
    std::vector<Pixmap> icon;
    std::string icon_name;
    std::string icon_theme_path;
  };
  // The object path of a registered item ("/StatusNotifierItem" when it
  // registered by bus name).
  std::string item_path(const std::string& service) const;
  // Every property of the item, read at once (as a panel does on NewIcon and
  // the like).
  Item item(const std::string& service) const;

  struct Entry {
    std::int32_t id = 0;
    std::string label;
    bool enabled = true;
    bool visible = true;
    bool separator = false;
  };
  // The menu's entries under its root, read with GetLayout.
  std::vector<Entry> menu(const std::string& service) const;
  // The id of the menu entry with this label (-1: none).
  std::int32_t entry_id(const std::string& service, const std::string& label) const;

  // The panel's actions. Each returns the D-Bus error's text, empty on success.
  std::string activate(const std::string& service) const;            // left click
  std::string secondary_activate(const std::string& service) const;  // middle click
  std::string click(const std::string& service, std::int32_t entry) const;

  // How often the items sent each signal ("NewIcon", "LayoutUpdated", …).
  std::size_t signal_count(const std::string& name) const;
  bool wait_for_signal(const std::string& name, std::size_t above, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  struct Bus;
  void run();
  void on_bus_thread(std::function<void()> job);

  Bus* bus_;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> items_;
  std::map<std::string, std::string> paths_;
  std::map<std::string, std::size_t> signals_;
  bool watcher_owned_ = false;
};

// Width and height from a PNG file's header; {0, 0} when it is none.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::filesystem::path& path);

}  // namespace briva::testing
