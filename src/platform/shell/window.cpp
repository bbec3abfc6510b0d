#include "platform/shell/window.hpp"

#include <cmath>

namespace briva::shell {

namespace {
std::uint32_t to_pixels(double logical) { return logical <= 0 ? 0 : static_cast<std::uint32_t>(std::lround(logical)); }
}  // namespace

void to_json(nlohmann::json& j, const WindowSnapshot& s) {
  auto size_json = [](const std::optional<LogicalSize>& size) -> nlohmann::json {
    if (!size) return nullptr;
    return {{"width", size->width}, {"height", size->height}};
  };
  j = {{"label", s.label},
       {"url", s.url},
       {"title", s.title},
       {"visible", s.visible},
       {"minimized", s.minimized},
       {"maximized", s.maximized},
       {"focused", s.focused},
       {"always_on_top", s.always_on_top},
       {"skip_taskbar", s.skip_taskbar},
       {"content_protected", s.content_protected},
       {"x", s.position.x},
       {"y", s.position.y},
       {"width", s.size.width},
       {"height", s.size.height},
       {"min_size", size_json(s.min_size)},
       {"max_size", size_json(s.max_size)}};
}

Window::Window(WindowConfig config, std::shared_ptr<FocusTracker> focus, Observer observer)
    : label_(config.label), url_(config.url), focus_(std::move(focus)), observer_(std::move(observer)) {
  state_.label = config.label;
  state_.url = config.url;
  state_.title = config.title;
  state_.visible = config.visible;
  state_.always_on_top = config.always_on_top;
  state_.skip_taskbar = config.skip_taskbar;
  state_.content_protected = config.content_protected;
  state_.size = {to_pixels(config.width), to_pixels(config.height)};
  if (config.x && config.y) state_.position = {static_cast<std::int32_t>(*config.x), static_cast<std::int32_t>(*config.y)};
  if (config.min_width || config.min_height) state_.min_size = LogicalSize{config.min_width.value_or(0), config.min_height.value_or(0)};
  if (config.max_width || config.max_height) state_.max_size = LogicalSize{config.max_width.value_or(0), config.max_height.value_or(0)};
  if (config.visible && config.focus && config.focusable) focus_->focus_window(label_);
}

Status Window::check_open_locked() const {
  if (closed_) return err("window '" + label_ + "' is closed");
  return {};
}

Status Window::show() {
  {
    std::lock_guard lock(mutex_);
    if (auto s = check_open_locked(); !s) return s;
    state_.visible = true;
    state_.minimized = false;
  }
  if (observer_.shown) observer_.shown(label_);
  return {};
}

Status Window::hide() {
  std::lock_guard lock(mutex_);
  if (auto s = check_open_locked(); !s) return s;
  state_.visible = false;
  focus_->window_lost(label_);
  return {};
}

Status Window::set_focus() {
  {
    std::lock_guard lock(mutex_);
    if (auto s = check_open_locked(); !s) return s;
    state_.visible = true;
    state_.minimized = false;
    focus_->focus_window(label_);
  }
  if (observer_.shown) observer_.shown(label_);
  return {};
}

Status Window::minimize() {
  std::lock_guard lock(mutex_);
  if (auto s = check_open_locked(); !s) return s;
  state_.minimized = true;
  focus_->window_lost(label_);
  return {};
}

Status Window::set_maximized(bool maximized) {
  std::lock_guard lock(mutex_);
  if (auto s = check_open_locked(); !s) return s;
  state_.maximized = maximized;
  return {};
}

Status Window::unminimize() {
  std::lock_guard lock(mutex_);
  if (auto s = check_open_locked(); !s) return s;
  state_.minimized = false;
  return {};
}

Status Window::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return {};
    closed_ = true;
    state_.visible = false;
  }
  focus_->window_lost(label_);
  if (observer_.closed) observer_.closed(label_);
  return {};
}

Status Window::set_title(std::string title) {
  std::lock_guard lock(mutex_);
  if (auto s = check_open_locked(); !s) return s;
  state_.title = std::move(title);
  return {};
}

Status Window::set_position(PhysicalPosition position) {
  std::lock_guard lock(mutex_);
  if (auto s = check_open_locked(); !s) return s;
  state_.position = position;
  return {};
}

Status Window::set_size(PhysicalSize size) {
  std::lock_guard lock(mutex_);
  if (auto s = check_open_locked(); !s) return s;
  if (state_.min_size) {
    size.width = std::max(size.width, to_pixels(state_.min_size->width));
    size.height = std::max(size.height, to_pixels(state_.min_size->height));
  }
  if (state_.max_size) {
    if (state_.max_size->width > 0) size.width = std::min(size.width, to_pixels(state_.max_size->width));
    if (state_.max_size->height > 0) size.height = std::min(size.height, to_pixels(state_.max_size->height));
  }
  state_.size = size;
  return {};
}

Status Window::set_min_size(std::optional<LogicalSize> size) {
  std::lock_guard lock(mutex_);
  if (auto s = check_open_locked(); !s) return s;
  state_.min_size = size;
  if (size) {
    state_.size.width = std::max(state_.size.width, to_pixels(size->width));
    state_.size.height = std::max(state_.size.height, to_pixels(size->height));
  }
  return {};
}

Status Window::set_max_size(std::optional<LogicalSize> size) {
  std::lock_guard lock(mutex_);
  if (auto s = check_open_locked(); !s) return s;
  state_.max_size = size;
  return {};
}

Status Window::set_always_on_top(bool on) {
  std::lock_guard lock(mutex_);
  if (auto s = check_open_locked(); !s) return s;
  state_.always_on_top = on;
  return {};
}

Status Window::set_skip_taskbar(bool on) {
  std::lock_guard lock(mutex_);
  if (auto s = check_open_locked(); !s) return s;
  state_.skip_taskbar = on;
  return {};
}

Status Window::set_content_protected(bool on) {
  std::lock_guard lock(mutex_);
  if (auto s = check_open_locked(); !s) return s;
  state_.content_protected = on;
  return {};
}

bool Window::is_visible() const {
  std::lock_guard lock(mutex_);
  return state_.visible && !closed_;
}
bool Window::is_minimized() const {
  std::lock_guard lock(mutex_);
  return state_.minimized;
}
bool Window::is_focused() const { return focus_->window_focused(label_); }
bool Window::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

Result<PhysicalPosition> Window::outer_position() const {
  std::lock_guard lock(mutex_);
  if (closed_) return err("window '" + label_ + "' is closed");
  return state_.position;
}

Result<PhysicalSize> Window::outer_size() const {
  std::lock_guard lock(mutex_);
  if (closed_) return err("window '" + label_ + "' is closed");
  return state_.size;
}

WindowSnapshot Window::snapshot() const {
  WindowSnapshot copy;
  {
    std::lock_guard lock(mutex_);
    copy = state_;
  }
  copy.focused = focus_->window_focused(label_);
  return copy;
}

void FocusTracker::focus_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  owner_ = "window:" + label;
}
void FocusTracker::focus_external(const std::string& application) {
  std::lock_guard lock(mutex_);
  owner_ = "external:" + application;
}
void FocusTracker::window_lost(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (owner_ == "window:" + label) owner_.clear();
}
bool FocusTracker::window_focused(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return owner_ == "window:" + label;
}
std::string FocusTracker::owner() const {
  std::lock_guard lock(mutex_);
  return owner_;
}

}  // namespace briva::shell
