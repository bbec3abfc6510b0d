#include "platform/shell/tray.hpp"

namespace briva::shell {

void TrayIcon::set_tooltip(std::string tooltip) {
  std::lock_guard lock(mutex_);
  tooltip_ = std::move(tooltip);
}
void TrayIcon::set_visible(bool visible) {
  std::lock_guard lock(mutex_);
  visible_ = visible;
}
void TrayIcon::set_menu(std::vector<TrayMenuItem> items) {
  std::lock_guard lock(mutex_);
  items_ = std::move(items);
}
void TrayIcon::set_item_text(const std::string& item_id, std::string text) {
  std::lock_guard lock(mutex_);
  for (auto& item : items_)
    if (item.id == item_id) item.text = text;
}
void TrayIcon::set_item_enabled(const std::string& item_id, bool enabled) {
  std::lock_guard lock(mutex_);
  for (auto& item : items_)
    if (item.id == item_id) item.enabled = enabled;
}
bool TrayIcon::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}
std::vector<TrayMenuItem> TrayIcon::menu() const {
  std::lock_guard lock(mutex_);
  return items_;
}
nlohmann::json TrayIcon::snapshot() const {
  std::lock_guard lock(mutex_);
  nlohmann::json items = nlohmann::json::array();
  for (const auto& item : items_) items.push_back({{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}});
  return {{"id", id_}, {"tooltip", tooltip_}, {"visible", visible_}, {"menu", items}};
}
void TrayIcon::on_menu_event(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mutex_);
  menu_handler_ = std::move(handler);
}
void TrayIcon::on_icon_event(std::function<void(TrayClick)> handler) {
  std::lock_guard lock(mutex_);
  icon_handler_ = std::move(handler);
}
bool TrayIcon::menu_event(const std::string& item_id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    bool known = false;
    for (const auto& item : items_) known = known || (item.id == item_id && item.enabled);
    if (!known) return false;
    handler = menu_handler_;
  }
  if (handler) handler(item_id);
  return true;
}
void TrayIcon::icon_event(TrayClick click) {
  std::function<void(TrayClick)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = icon_handler_;
  }
  if (handler) handler(click);
}

}  // namespace briva::shell
