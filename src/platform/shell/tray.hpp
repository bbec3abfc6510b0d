#pragma once
// The tray icon model: an id, an icon picture, a tooltip, visibility and a
// menu of shared items. The program and the test control surface see the
// model; the desktop's notification area (platform/desktop_tray.hpp) shows
// it and follows its changes. Every part is thread-safe; the operations a
// native tray can fail report their failure, and tests can make them fail.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "platform/shell/image.hpp"

namespace briva::shell {

// A plain view of one menu entry (a separator has an empty id and text).
struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
};

// One entry of a menu; the same item can be taken out and put back.
class MenuItem {
 public:
  MenuItem(std::string id, std::string text, bool enabled = true);
  static std::shared_ptr<MenuItem> separator();

  const std::string& id() const { return id_; }
  bool is_separator() const { return separator_; }
  std::string text() const;
  bool enabled() const;
  Status set_text(std::string text);
  void set_enabled(bool enabled);
  TrayMenuItem view() const;
  // Called after the text or the enabled state changed (set by the menu
  // that holds the item; empty: nobody listens).
  void set_change_listener(std::function<void()> listener);

  // Test seam: the next `times` calls of set_text fail with `error`.
  void fail_set_text(std::string error, int times = 1);

 private:
  const std::string id_;
  bool separator_ = false;
  mutable std::mutex mutex_;
  std::string text_;
  bool enabled_ = true;
  std::function<void()> changed_;
  std::string text_fault_;
  int text_faults_ = 0;
};

enum class MenuOp { Items, Insert, Remove };

class Menu {
 public:
  Menu() = default;
  explicit Menu(std::vector<std::shared_ptr<MenuItem>> items);

  Result<std::vector<std::shared_ptr<MenuItem>>> items() const;
  // At `index` (0 to the item count); the item must not be in the menu yet.
  Status insert(std::shared_ptr<MenuItem> item, std::size_t index);
  // Takes this very item out (compared by identity, not by id).
  Status remove(const std::shared_ptr<MenuItem>& item);
  std::vector<TrayMenuItem> view() const;
  // Called after an item came in or went out, or one of its items changed;
  // the menu hands it to the items it holds.
  void set_change_listener(std::function<void()> listener);

  // Test seam: the next `times` calls of `op` fail with `error`.
  void inject_fault(MenuOp op, std::string error, int times = 1);

 private:
  std::optional<Status> intercept_locked(MenuOp op) const;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<MenuItem>> items_;
  std::function<void()> changed_;
  mutable std::map<MenuOp, std::pair<std::string, int>> faults_;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

// A whole click as the test control surface names it: press and release of
// the left or right button, or a double click of the left one.
enum class TrayClick { Left, Right, Double };

enum class TrayOp { SetIcon, SetTooltip, SetVisible };

class TrayIcon {
 public:
  explicit TrayIcon(std::string id);

  const std::string& id() const { return id_; }

  void set_menu(std::shared_ptr<Menu> menu);
  // A new menu of plain items.
  void set_menu(std::vector<TrayMenuItem> items);
  std::shared_ptr<Menu> menu_handle() const;
  // What the menu shows now, in order.
  std::vector<TrayMenuItem> menu() const;
  // Sets the text of the shown item with this id; unknown ids are ignored.
  void set_item_text(const std::string& item_id, std::string text);

  Status set_icon(std::optional<Image> icon);
  Status change_tooltip(std::string tooltip);
  Status change_visibility(bool visible);
  // For callers that drop the failure.
  void set_tooltip(std::string tooltip) { (void)change_tooltip(std::move(tooltip)); }
  void set_visible(bool visible) { (void)change_visibility(visible); }
  // Whether a left click opens the menu too (a right click always does).
  void set_show_menu_on_left_click(bool on);

  bool visible() const;
  std::string tooltip() const;
  std::optional<Image> icon() const;
  std::uint64_t menu_opens() const;
  nlohmann::json snapshot() const;

  // Called after anything the desktop shows changed: icon, tooltip,
  // visibility, the menu or one of its items. It runs on the thread that made
  // the change, outside the model's locks, and must not block.
  void on_change(std::function<void()> listener);

  void on_menu_event(std::function<void(const std::string& item_id)> handler);
  void on_icon_event(std::function<void(const TrayIconEvent&)> handler);
  // Delivered by the shell (or the test control surface). A menu event for
  // an item that is not shown and enabled is refused.
  bool menu_event(const std::string& item_id);
  void icon_event(const TrayIconEvent& event);
  void icon_event(TrayClick click);

  // Test seam: the next `times` calls of `op` fail with `error`.
  void inject_fault(TrayOp op, std::string error, int times = 1);

 private:
  std::optional<Status> intercept_locked(TrayOp op);

  const std::string id_;
  mutable std::mutex mutex_;
  std::shared_ptr<Menu> menu_ = std::make_shared<Menu>();
  std::optional<Image> icon_;
  std::string tooltip_;
  bool visible_ = true;
  bool show_menu_on_left_click_ = true;
  std::uint64_t menu_opens_ = 0;
  std::map<TrayOp, std::pair<std::string, int>> faults_;
  std::function<void(const std::string&)> menu_handler_;
  std::function<void(const TrayIconEvent&)> icon_handler_;
  // Shared with the menu, which may outlive the icon.
  struct ChangeListener;
  const std::shared_ptr<ChangeListener> changed_;
};

}  // namespace briva::shell
