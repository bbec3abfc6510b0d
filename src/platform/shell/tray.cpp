/*
 * Holds the state of a tray icon and its menu and passes each change up a chain of listeners: an
 * item calls the listener its menu handed it, and that leads to the one registered on the icon.
 * Operations that report a change alter the state under the object's own mutex and call out only
 * after releasing it, so a listener may read the model again without a deadlock. Locks nest in one
 * direction, from a menu to its items. Clicks and menu choices come in through the event methods
 * and go to the handlers set on the icon.
 */
#include "platform/shell/tray.hpp"

#include <algorithm>

namespace briva::shell {

namespace {

// Counts one use of a fault; true while it still applies.
bool take_fault(std::pair<std::string, int>& fault) {
  // A count of 2 goes 2 to 1 and 1 to 0, true both times, then gives false. A negative count never
  // drops, so the fault applies until it is replaced or erased.
  if (fault.second == 0) return false;
  if (fault.second > 0) --fault.second;
  return true;
}

// Invoking an empty std::function throws, so an unset listener is skipped.
void call(const std::function<void()>& listener) {
  if (listener) listener();
}

}  // namespace

// ---- MenuItem

MenuItem::MenuItem(std::string id, std::string text, bool enabled) : id_(std::move(id)), text_(std::move(text)), enabled_(enabled) {}

std::shared_ptr<MenuItem> MenuItem::separator() {
  auto item = std::make_shared<MenuItem>("", "", false);
  // Written before any other thread can see the item and nowhere else, which is why is_separator()
  // can read it without the lock.
  item->separator_ = true;
  return item;
}

std::string MenuItem::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

bool MenuItem::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

Status MenuItem::set_text(std::string text) {
  std::function<void()> changed;
  {
    std::lock_guard lock(mutex_);
    // The fault is checked before the text is compared, so setting an unchanged text uses one up
    // too. A negative count fails each call.
    if (text_faults_ != 0) {
      if (text_faults_ > 0) --text_faults_;
      return err(text_fault_);
    }
    // An unchanged text succeeds without a notification.
    if (text_ == text) return {};
    text_ = std::move(text);
    // Copied under the lock because the menu may replace the listener from another thread at the
    // same moment.
    changed = changed_;
  }
  call(changed);
  return {};
}

void MenuItem::set_enabled(bool enabled) {
  std::function<void()> changed;
  {
    std::lock_guard lock(mutex_);
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    changed = changed_;
  }
  call(changed);
}

void MenuItem::set_change_listener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  changed_ = std::move(listener);
}

TrayMenuItem MenuItem::view() const {
  std::lock_guard lock(mutex_);
  // One lock covers the whole copy, so the text and the enabled state belong to the same moment.
  return TrayMenuItem{id_, text_, enabled_, separator_};
}

void MenuItem::fail_set_text(std::string error, int times) {
  std::lock_guard lock(mutex_);
  text_fault_ = std::move(error);
  text_faults_ = times;
}

// ---- Menu

Menu::Menu(std::vector<std::shared_ptr<MenuItem>> items) : items_(std::move(items)) {}

// The caller holds mutex_. An empty result means the operation goes ahead; otherwise the caller
// returns the failure. Asking uses up one count, which is why faults_ is mutable in this const
// method.
std::optional<Status> Menu::intercept_locked(MenuOp op) const {
  auto it = faults_.find(op);
  if (it == faults_.end()) return std::nullopt;
  if (!take_fault(it->second)) {
    faults_.erase(it);
    return std::nullopt;
  }
  // The error is copied out first, because erasing the entry destroys its string.
  Status failed = err(it->second.first);
  if (it->second.second == 0) faults_.erase(it);
  return failed;
}

Result<std::vector<std::shared_ptr<MenuItem>>> Menu::items() const {
  std::lock_guard lock(mutex_);
  if (auto answer = intercept_locked(MenuOp::Items)) return Error{answer->error()};
  // The list is a copy, but its pointers lead to the same items the menu holds.
  return items_;
}

Status Menu::insert(std::shared_ptr<MenuItem> item, std::size_t index) {
  std::function<void()> changed;
  {
    std::lock_guard lock(mutex_);
    if (auto answer = intercept_locked(MenuOp::Insert)) return *answer;
    if (!item) return err("no menu item");
    // An index equal to the size appends: with 3 items, 0 to 3 are valid and 4 is refused.
    if (index > items_.size()) return err("menu index out of range");
    // Compares pointers, so two different items with the same id can both be in the menu.
    if (std::find(items_.begin(), items_.end(), item) != items_.end()) return err("item is already in the menu");
    // An item has room for one listener, and this replaces whatever it had. It must happen before
    // the move below empties the pointer.
    item->set_change_listener(changed_);
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    changed = changed_;
  }
  call(changed);
  return {};
}

Status Menu::remove(const std::shared_ptr<MenuItem>& item) {
  std::function<void()> changed;
  {
    std::lock_guard lock(mutex_);
    if (auto answer = intercept_locked(MenuOp::Remove)) return *answer;
    // Once its listener is cleared, later changes to the item no longer reach this menu's
    // listener.
    auto it = std::find(items_.begin(), items_.end(), item);
    if (it == items_.end()) return err("item is not in the menu");
    (*it)->set_change_listener({});
    items_.erase(it);
    changed = changed_;
  }
  call(changed);
  return {};
}

void Menu::set_change_listener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  changed_ = std::move(listener);
  // Items inserted later get the same listener from changed_ in insert().
  for (const auto& item : items_) item->set_change_listener(changed_);
}

std::vector<TrayMenuItem> Menu::view() const {
  std::vector<std::shared_ptr<MenuItem>> items;
  {
    std::lock_guard lock(mutex_);
    // Only the list is copied under the menu's lock; the items are read afterwards, each under its
    // own. The view does not consult the faults, so a failing Items operation leaves it working.
    items = items_;
  }
  std::vector<TrayMenuItem> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(item->view());
  return out;
}

void Menu::inject_fault(MenuOp op, std::string error, int times) {
  std::lock_guard lock(mutex_);
  if (times == 0) {
    faults_.erase(op);
    return;
  }
  // Replaces an earlier fault for the same operation, including its remaining count.
  faults_[op] = {std::move(error), times};
}

// ---- TrayIcon

struct TrayIcon::ChangeListener {
  std::mutex mutex;
  std::function<void()> listener;

  void operator()() {
    std::function<void()> copy;
    {
      std::lock_guard lock(mutex);
      // Calling a copy outside the lock lets the listener itself call on_change() to replace or
      // clear the registration.
      copy = listener;
    }
    call(copy);
  }
};

TrayIcon::TrayIcon(std::string id) : id_(std::move(id)), changed_(std::make_shared<ChangeListener>()) {
  // The lambda keeps changed_ alive and does not touch the icon, so a menu held elsewhere can
  // still call it after the icon is gone. The listener is looked up at call time, so one set later
  // is found as well.
  menu_->set_change_listener([changed = changed_] { (*changed)(); });
}

void TrayIcon::on_change(std::function<void()> listener) {
  std::lock_guard lock(changed_->mutex);
  changed_->listener = std::move(listener);
}

std::optional<Status> TrayIcon::intercept_locked(TrayOp op) {
  auto it = faults_.find(op);
  if (it == faults_.end()) return std::nullopt;
  if (!take_fault(it->second)) {
    faults_.erase(it);
    return std::nullopt;
  }
  Status failed = err(it->second.first);
  if (it->second.second == 0) faults_.erase(it);
  return failed;
}

void TrayIcon::set_menu(std::shared_ptr<Menu> menu) {
  // menu_ is never null, which menu() and snapshot() rely on.
  if (!menu) menu = std::make_shared<Menu>();
  menu->set_change_listener([changed = changed_] { (*changed)(); });
  {
    std::lock_guard lock(mutex_);
    menu_ = std::move(menu);
  }
  (*changed_)();
}

void TrayIcon::set_menu(std::vector<TrayMenuItem> items) {
  std::vector<std::shared_ptr<MenuItem>> built;
  // A separator loses any id or text the plain entry carried.
  for (auto& item : items)
    built.push_back(item.separator ? MenuItem::separator() : std::make_shared<MenuItem>(item.id, item.text, item.enabled));
  set_menu(std::make_shared<Menu>(std::move(built)));
}

std::shared_ptr<Menu> TrayIcon::menu_handle() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

std::vector<TrayMenuItem> TrayIcon::menu() const { return menu_handle()->view(); }

void TrayIcon::set_item_text(const std::string& item_id, std::string text) {
  // An injected Items fault makes this call do nothing, and is used up by it.
  auto items = menu_handle()->items();
  if (!items) return;
  // Every item with a matching id gets the text, and a failing set_text is dropped.
  for (const auto& item : *items)
    if (!item->is_separator() && item->id() == item_id) (void)item->set_text(text);
}

Status TrayIcon::set_icon(std::optional<Image> icon) {
  {
    std::lock_guard lock(mutex_);
    if (auto answer = intercept_locked(TrayOp::SetIcon)) return *answer;
    // An empty value clears the icon. Unlike an item's text, the value is not compared with the
    // old one, so setting the same icon notifies again.
    icon_ = std::move(icon);
  }
  (*changed_)();
  return {};
}

Status TrayIcon::change_tooltip(std::string tooltip) {
  {
    std::lock_guard lock(mutex_);
    if (auto answer = intercept_locked(TrayOp::SetTooltip)) return *answer;
    tooltip_ = std::move(tooltip);
  }
  (*changed_)();
  return {};
}

Status TrayIcon::change_visibility(bool visible) {
  {
    std::lock_guard lock(mutex_);
    if (auto answer = intercept_locked(TrayOp::SetVisible)) return *answer;
    visible_ = visible;
  }
  (*changed_)();
  return {};
}

void TrayIcon::set_show_menu_on_left_click(bool on) {
  std::lock_guard lock(mutex_);
  show_menu_on_left_click_ = on;
}

bool TrayIcon::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

std::string TrayIcon::tooltip() const {
  std::lock_guard lock(mutex_);
  return tooltip_;
}

std::optional<Image> TrayIcon::icon() const {
  std::lock_guard lock(mutex_);
  return icon_;
}

std::uint64_t TrayIcon::menu_opens() const {
  std::lock_guard lock(mutex_);
  return menu_opens_;
}

nlohmann::json TrayIcon::snapshot() const {
  nlohmann::json snapshot;
  std::shared_ptr<Menu> menu;
  {
    std::lock_guard lock(mutex_);
    snapshot = {{"id", id_},
                {"tooltip", tooltip_},
                {"visible", visible_},
                {"icon", icon_ ? nlohmann::json(icon_->name) : nlohmann::json(nullptr)},
                {"menu_opens", menu_opens_}};
    // The menu is read after the icon's lock is released, so the two locks are never held
    // together.
    menu = menu_;
  }
  nlohmann::json items = nlohmann::json::array();
  for (const auto& item : menu->view()) {
    if (item.separator) items.push_back({{"separator", true}});
    else items.push_back({{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}});
  }
  snapshot["menu"] = std::move(items);
  return snapshot;
}

void TrayIcon::on_menu_event(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mutex_);
  menu_handler_ = std::move(handler);
}

void TrayIcon::on_icon_event(std::function<void(const TrayIconEvent&)> handler) {
  std::lock_guard lock(mutex_);
  icon_handler_ = std::move(handler);
}

bool TrayIcon::menu_event(const std::string& item_id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = menu_handler_;
  }
  // Becomes true only for an entry that is enabled and not a separator. The result tells whether
  // the event was accepted, even when no handler is set.
  bool shown = false;
  for (const auto& item : menu())
    shown = shown || (!item.separator && item.id == item_id && item.enabled);
  if (!shown) return false;
  if (handler) handler(item_id);
  return true;
}

void TrayIcon::icon_event(const TrayIconEvent& event) {
  std::function<void(const TrayIconEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    // Native trays open the menu when the button comes up.
    const bool opens_menu = event.kind == TrayIconEvent::Kind::Click && event.state == ButtonState::Up &&
                            (event.button == MouseButton::Right || (event.button == MouseButton::Left && show_menu_on_left_click_));
    // Counted before the handler runs, so a handler that reads menu_opens() sees this opening
    // included.
    if (opens_menu) ++menu_opens_;
    handler = icon_handler_;
  }
  if (handler) handler(event);
}

void TrayIcon::icon_event(TrayClick click) {
  using Kind = TrayIconEvent::Kind;
  switch (click) {
    case TrayClick::Left:
    case TrayClick::Right: {
      const auto button = click == TrayClick::Left ? MouseButton::Left : MouseButton::Right;
      // Both halves reach the handler, but only the release can count as an opening.
      icon_event(TrayIconEvent{Kind::Click, button, ButtonState::Down});
      icon_event(TrayIconEvent{Kind::Click, button, ButtonState::Up});
      return;
    }
    case TrayClick::Double:
      // A single event of kind DoubleClick, so it never raises menu_opens_.
      icon_event(TrayIconEvent{Kind::DoubleClick, MouseButton::Left, ButtonState::Up});
      return;
  }
}

void TrayIcon::inject_fault(TrayOp op, std::string error, int times) {
  std::lock_guard lock(mutex_);
  if (times == 0) {
    faults_.erase(op);
    return;
  }
  faults_[op] = {std::move(error), times};
}

}  // namespace briva::shell
