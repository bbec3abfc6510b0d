#pragma once
// The tray icon model: an id, a tooltip, visibility and a menu. On Linux the
// loopback shell has no notification area; the model is what the program
// and the test control surface see.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace briva::shell {

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

enum class TrayClick { Left, Right, Double };

class TrayIcon {
 public:
  explicit TrayIcon(std::string id) : id_(std::move(id)) {}

  const std::string& id() const { return id_; }
  void set_tooltip(std::string tooltip);
  void set_visible(bool visible);
  void set_menu(std::vector<TrayMenuItem> items);
  void set_item_text(const std::string& item_id, std::string text);
  void set_item_enabled(const std::string& item_id, bool enabled);
  bool visible() const;
  std::vector<TrayMenuItem> menu() const;
  nlohmann::json snapshot() const;

  void on_menu_event(std::function<void(const std::string& item_id)> handler);
  void on_icon_event(std::function<void(TrayClick)> handler);
  // Delivered by the shell (or the test control surface).
  bool menu_event(const std::string& item_id);
  void icon_event(TrayClick click);

 private:
  const std::string id_;
  mutable std::mutex mutex_;
  std::string tooltip_;
  bool visible_ = true;
  std::vector<TrayMenuItem> items_;
  std::function<void(const std::string&)> menu_handler_;
  std::function<void(TrayClick)> icon_handler_;
};

}  // namespace briva::shell
