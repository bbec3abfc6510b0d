/*
 * Models a desktop window as one state record behind a mutex and applies to it what a native
 * window call would do. An operation first asks, under the lock, whether it may go on, then
 * changes the state and in many cases adds an entry to the call trace. After unlocking it informs
 * the focus and stacking services in env_ and the observer, so these can query the window again
 * without a deadlock. Injected faults make an operation fail or claim success with nothing done.
 * After close() the setters fail, while a second close() succeeds without effect.
 */
#include "platform/shell/window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace briva::shell {

namespace {

std::uint32_t to_pixels(double logical) {
  // The negated comparison also catches NaN, which a plain "logical <= 0" would let through.
  if (!(logical > 0)) return 0;
  // The limit is the signed maximum although the result is unsigned. It is tested before rounding
  // because lround gives no defined value for a result that does not fit its type.
  if (logical >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::uint32_t>(std::lround(logical));
}

// Rounds to the nearest integer with halves away from zero, so -10.5 becomes -11. Values beyond
// the 32-bit range stop at its ends, and NaN becomes 0.
std::int32_t to_coordinate(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::lround(value));
}

// Top-left corner that centres `size` in `area`.
PhysicalPosition centred_in(const PhysicalRect& area, PhysicalSize size) {
  // Signed 64-bit arithmetic keeps the difference from wrapping when the window is larger than the
  // area. An 800 wide window in a 1920 wide area at x 0 lands at 560; a 1200 wide one in an area
  // of 1000 lands at -100 and overhangs both sides equally.
  const std::int64_t x = std::int64_t{area.x} + (std::int64_t{area.width} - std::int64_t{size.width}) / 2;
  const std::int64_t y = std::int64_t{area.y} + (std::int64_t{area.height} - std::int64_t{size.height}) / 2;
  return {to_coordinate(static_cast<double>(x)), to_coordinate(static_cast<double>(y))};
}

PhysicalRect rect_of(PhysicalPosition position, PhysicalSize size) { return {position.x, position.y, size.width, size.height}; }

// Number of calls the trace keeps before trace_locked drops the oldest.
constexpr std::size_t kTraceLength = 64;
// Win32 index of the extended window style, written into the trace by set_ex_style.
constexpr int kGwlExStyle = -20;

nlohmann::json set_window_pos(std::uint32_t flags) { return {{"call", "SetWindowPos"}, {"flags", flags}}; }

// An operation is found by name only when it is listed here, so a new WindowOp needs its own
// entry.
constexpr std::pair<std::string_view, WindowOp> kOpNames[] = {
    {"Show", WindowOp::Show},
    {"Hide", WindowOp::Hide},
    {"Minimize", WindowOp::Minimize},
    {"Unminimize", WindowOp::Unminimize},
    {"SetFocus", WindowOp::SetFocus},
    {"Move", WindowOp::Move},
    {"SetBounds", WindowOp::SetBounds},
    {"SetZOrder", WindowOp::SetZOrder},
    {"ReadPlacement", WindowOp::ReadPlacement},
    {"SetPlacement", WindowOp::SetPlacement},
    {"ReadPosition", WindowOp::ReadPosition},
    {"ReadSize", WindowOp::ReadSize},
    {"SetDisplayAffinity", WindowOp::SetDisplayAffinity},
    {"Theme", WindowOp::Theme},
    {"SetIcon", WindowOp::SetIcon},
    {"SetResizable", WindowOp::SetResizable},
    {"ReadVisible", WindowOp::ReadVisible},
    {"NativeHandle", WindowOp::NativeHandle},
    {"ReadExStyle", WindowOp::ReadExStyle},
    {"SetExStyle", WindowOp::SetExStyle},
    {"FrameChanged", WindowOp::FrameChanged},
    {"SetSize", WindowOp::SetSize},
    {"SetSkipTaskbar", WindowOp::SetSkipTaskbar},
};

}  // namespace

std::optional<WindowOp> window_op_from_name(std::string_view name) {
  // The match is exact, including upper and lower case.
  for (const auto& [op_name, op] : kOpNames)
    if (op_name == name) return op;
  return std::nullopt;
}

void to_json(nlohmann::json& j, const WindowSnapshot& s) {
  // A missing limit becomes null, which keeps it distinct from a limit of 0.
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
       {"display_affinity", s.display_affinity},
       {"ex_style", s.ex_style},
       {"decorations", s.decorations},
       {"transparent", s.transparent},
       {"resizable", s.resizable},
       {"maximizable", s.maximizable},
       {"focusable", s.focusable},
       {"ignore_cursor_events", s.ignore_cursor_events},
       {"theme", s.theme == Theme::Dark ? "dark" : "light"},
       {"x", s.position.x},
       {"y", s.position.y},
       {"width", s.size.width},
       {"height", s.size.height},
       {"min_size", size_json(s.min_size)},
       {"max_size", size_json(s.max_size)},
       {"monitor", s.monitor ? nlohmann::json(*s.monitor) : nlohmann::json(nullptr)},
       {"parked", s.parked},
       {"icon", s.icon ? nlohmann::json(*s.icon) : nlohmann::json(nullptr)},
       {"owner_thread", s.owner_thread},
       {"call_trace", s.call_trace}};
}

// Fills the opening state straight from the configuration. No observer callback runs from here,
// not even when the window takes the focus.
Window::Window(WindowConfig config, WindowEnvironment environment, Observer observer)
    : label_(config.label), url_(config.url), env_(std::move(environment)), observer_(std::move(observer)) {
  state_.label = config.label;
  state_.url = config.url;
  state_.title = config.title;
  state_.visible = config.visible;
  state_.always_on_top = config.always_on_top;
  state_.skip_taskbar = config.skip_taskbar;
  state_.display_affinity = config.content_protected ? kAffinityExcludeFromCapture : kAffinityNone;
  state_.ex_style = config.skip_taskbar ? kExStyleToolWindow : 0;
  std::ostringstream owner;
  owner << owner_thread_;
  state_.owner_thread = owner.str();
  state_.decorations = config.decorations;
  state_.transparent = config.transparent;
  state_.resizable = config.resizable;
  state_.maximizable = config.maximizable;
  state_.focusable = config.focusable;

  // Logical sizes become physical on the monitor the window opens on.
  auto monitor = env_.monitors->primary();
  // Without a primary monitor the first listed one counts; with no monitor at all the scale is
  // 1.0.
  if (!monitor) {
    auto all = env_.monitors->monitors();
    if (!all.empty()) monitor = all.front();
  }
  const double scale = monitor ? monitor->scale_factor : 1.0;
  // A width of 800 on a monitor with scale 1.5 gives 1200 physical pixels.
  state_.size = {to_pixels(config.width * scale), to_pixels(config.height * scale)};
  // A position needs both coordinates. With only one given it is ignored, and the window is
  // centred if that was asked for.
  if (config.x && config.y) {
    state_.position = {to_coordinate(*config.x * scale), to_coordinate(*config.y * scale)};
  } else if (config.center && monitor) {
    state_.position = centred_in(monitor->work_area, state_.size);
  }
  // A missing half becomes 0, which clamp_size_locked treats as no limit in that direction.
  if (config.min_width || config.min_height) state_.min_size = LogicalSize{config.min_width.value_or(0), config.min_height.value_or(0)};
  if (config.max_width || config.max_height) state_.max_size = LogicalSize{config.max_width.value_or(0), config.max_height.value_or(0)};
  // The window enters the stack before activate() may raise it there.
  env_.stack->place(label_, config.always_on_top ? ZLayer::Topmost : ZLayer::NotTopmost);
  if (config.visible && config.focus && config.focusable) (void)activate();
}

// The caller holds mutex_. There are three answers: empty means carry on, an error means fail with
// it, and a success means return at once as if the work had been done. A closed window answers
// before the faults are looked up, so it uses none of them up.
std::optional<Status> Window::intercept_locked(WindowOp op) const {
  if (closed_) return Status(err("window '" + label_ + "' is closed"));
  auto it = faults_.find(op);
  if (it == faults_.end()) return std::nullopt;
  // Copied because the next line may erase the entry. A count of 2 goes to 1 on the first call and
  // is erased on the second; a negative count stays until it is removed.
  Fault fault = it->second;
  if (it->second.remaining > 0 && --it->second.remaining == 0) faults_.erase(it);
  if (fault.error) return Status(err(*fault.error));
  return Status();
}

// The check for operations that have no WindowOp to inject a fault for, such as set_title and
// set_maximized.
Status Window::check_open_locked() const {
  if (closed_) return err("window '" + label_ + "' is closed");
  return {};
}

void Window::inject_fault(WindowOp op, std::optional<std::string> error, int times) {
  std::lock_guard lock(mutex_);
  if (times == 0) {
    faults_.erase(op);
    return;
  }
  // With no error given, the operation reports success and changes nothing. A new fault replaces
  // the earlier one for the same operation.
  faults_[op] = Fault{std::move(error), times};
}

void Window::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

void Window::trace_locked(nlohmann::json call) {
  auto& trace = state_.call_trace;
  // With 64 entries present the oldest goes first, so the trace holds the latest calls in order.
  if (trace.size() >= kTraceLength) trace.erase(trace.begin());
  trace.push_back(std::move(call));
}

void Window::clear_call_trace() {
  std::lock_guard lock(mutex_);
  state_.call_trace = nlohmann::json::array();
}

// Takes mutex_ itself, so callers run it after releasing the lock. The result tells the observer
// whether the change also activated the window.
bool Window::activate() {
  {
    std::lock_guard lock(mutex_);
    if (!state_.focusable) return false;
  }
  // The window is raised only when the focus service grants the focus; a refusal leaves the
  // stacking order alone.
  if (!env_.focus->focus_window(label_)) return false;
  env_.stack->raise(label_);
  return true;
}

void Window::notify_moved(PhysicalPosition position) {
  if (observer_.moved) observer_.moved(label_, position);
}

void Window::notify_changed(bool activated) {
  if (observer_.changed) observer_.changed(label_, activated);
}

// Also restores a minimized window, but does not ask for the focus as set_focus() does.
Status Window::show() {
  {
    std::lock_guard lock(mutex_);
    if (auto answer = intercept_locked(WindowOp::Show)) return *answer;
    state_.visible = true;
    state_.minimized = false;
  }
  notify_changed();
  if (observer_.shown) observer_.shown(label_);
  return {};
}

Status Window::hide() {
  {
    std::lock_guard lock(mutex_);
    if (auto answer = intercept_locked(WindowOp::Hide)) return *answer;
    // The minimized flag is left as it is, so hiding does not count as restoring.
    state_.visible = false;
  }
  // The focus service hears of the loss before the observer is told of the change.
  env_.focus->window_lost(label_);
  notify_changed();
  if (observer_.hidden) observer_.hidden(label_);
  return {};
}

Status Window::set_focus() {
  {
    std::lock_guard lock(mutex_);
    if (auto answer = intercept_locked(WindowOp::SetFocus)) return *answer;
    state_.visible = true;
    state_.minimized = false;
  }
  // A window that cannot take the focus is still shown and restored. The observer then gets false
  // and the call succeeds.
  notify_changed(activate());
  if (observer_.shown) observer_.shown(label_);
  return {};
}

Status Window::minimize() {
  {
    std::lock_guard lock(mutex_);
    if (auto answer = intercept_locked(WindowOp::Minimize)) return *answer;
    state_.minimized = true;
  }
  env_.focus->window_lost(label_);
  notify_changed();
  return {};
}

Status Window::set_maximized(bool maximized) {
  {
    std::lock_guard lock(mutex_);
    if (auto s = check_open_locked(); !s) return s;
    // Only the flag changes; position and size keep their values.
    state_.maximized = maximized;
  }
  notify_changed();
  return {};
}

Status Window::unminimize() {
  bool restored = false;
  {
    std::lock_guard lock(mutex_);
    if (auto answer = intercept_locked(WindowOp::Unminimize)) return *answer;
    // Must be read before the flag is cleared below. A window that is hidden or was not minimized
    // has nothing to bring forward.
    restored = state_.minimized && state_.visible;
    state_.minimized = false;
  }
  // The short circuit keeps activate() from running unless the window really came back into view.
  notify_changed(restored && activate());
  return {};
}

Status Window::close() {
  {
    std::lock_guard lock(mutex_);
    // closed_ is tested and set under one lock, so of several concurrent calls just one goes on to
    // the cleanup and the closed callback.
    if (closed_) return {};
    closed_ = true;
    state_.visible = false;
  }
  env_.stack->remove(label_);
  env_.focus->window_lost(label_);
  if (observer_.closed) observer_.closed(label_);
  return {};
}

Status Window::set_title(std::string title) {
  {
    std::lock_guard lock(mutex_);
    if (auto s = check_open_locked(); !s) return s;
    state_.title = std::move(title);
  }
  notify_changed();
  return {};
}

Status Window::set_position(PhysicalPosition position) {
  {
    std::lock_guard lock(mutex_);
    if (auto answer = intercept_locked(WindowOp::Move)) return *answer;
    auto call = set_window_pos(kPosMove);
    call["x"] = position.x;
    call["y"] = position.y;
    // The call is traced before the comparison, so a move to the present position leaves an entry
    // but notifies nobody.
    trace_locked(std::move(call));
    if (state_.position == position) return {};
    state_.position = position;
  }
  notify_changed();
  notify_moved(position);
  return {};
}

// The caller holds mutex_. The maximum is applied last and wins over a larger minimum: with
// minimum 500 and maximum 400, a request for 300 becomes 500 and then 400.
PhysicalSize Window::clamp_size_locked(PhysicalSize size) const {
  if (state_.min_size) {
    size.width = std::max(size.width, to_pixels(state_.min_size->width));
    size.height = std::max(size.height, to_pixels(state_.min_size->height));
  }
  if (state_.max_size) {
    // A width or height of 0 in the maximum means unlimited, so it must not reach std::min.
    if (state_.max_size->width > 0) size.width = std::min(size.width, to_pixels(state_.max_size->width));
    if (state_.max_size->height > 0) size.height = std::min(size.height, to_pixels(state_.max_size->height));
  }
  return size;
}

Status Window::set_size(PhysicalSize size) {
  {
    std::lock_guard lock(mutex_);
    if (auto answer = intercept_locked(WindowOp::SetSize)) return *answer;
    auto call = set_window_pos(kPosResize);
    call["width"] = size.width;
    call["height"] = size.height;
    trace_locked(std::move(call));
    // The trace holds the size that was asked for, the state the size after the limits.
    state_.size = clamp_size_locked(size);
  }
  notify_changed();
  return {};
}

Status Window::set_bounds(PhysicalPosition position, PhysicalSize size) {
  bool moved = false;
  {
    std::lock_guard lock(mutex_);
    if (auto answer = intercept_locked(WindowOp::SetBounds)) return *answer;
    trace_locked(nlohmann::json{{"call", "SetWindowPos"}, {"flags", kPosBounds}, {"x", position.x}, {"y", position.y},
                                {"width", size.width}, {"height", size.height}});
    // Compared before the position is overwritten. The change callback runs in any case, the moved
    // callback only for a new position.
    moved = state_.position != position;
    state_.position = position;
    state_.size = clamp_size_locked(size);
  }
  notify_changed();
  if (moved) notify_moved(position);
  return {};
}

Status Window::set_min_size(std::optional<LogicalSize> size) {
  {
    std::lock_guard lock(mutex_);
    if (auto s = check_open_locked(); !s) return s;
    state_.min_size = size;
    if (size) {
      // A window smaller than the new minimum grows at once: 640 wide with a minimum of 800
      // becomes 800. Removing the limit leaves the size alone.
      state_.size.width = std::max(state_.size.width, to_pixels(size->width));
      state_.size.height = std::max(state_.size.height, to_pixels(size->height));
    }
  }
  notify_changed();
  return {};
}

Status Window::set_max_size(std::optional<LogicalSize> size) {
  {
    std::lock_guard lock(mutex_);
    if (auto s = check_open_locked(); !s) return s;
    // Only stored here; clamp_size_locked applies it the next time a size is set.
    state_.max_size = size;
  }
  notify_changed();
  return {};
}

// Has the same effect as set_z_order, but leaves no trace entry and takes no injected fault.
Status Window::set_always_on_top(bool on) {
  {
    std::lock_guard lock(mutex_);
    if (auto s = check_open_locked(); !s) return s;
    state_.always_on_top = on;
  }
  env_.stack->place(label_, on ? ZLayer::Topmost : ZLayer::NotTopmost);
  notify_changed();
  return {};
}

Status Window::set_z_order(ZLayer layer) {
  {
    std::lock_guard lock(mutex_);
    if (auto answer = intercept_locked(WindowOp::SetZOrder)) return *answer;
    auto call = set_window_pos(kPosZOrderOnly);
    call["insert_after"] = layer == ZLayer::Topmost ? "HWND_TOPMOST" : "HWND_NOTOPMOST";
    trace_locked(std::move(call));
    // Keeps the flag in step with the layer, so a snapshot agrees with the stack.
    state_.always_on_top = layer == ZLayer::Topmost;
  }
  env_.stack->place(label_, layer);
  notify_changed();
  return {};
}

Status Window::set_skip_taskbar(bool on) {
  {
    std::lock_guard lock(mutex_);
    if (auto answer = intercept_locked(WindowOp::SetSkipTaskbar)) return *answer;
    trace_locked({{"call", "set_skip_taskbar"}, {"skip", on}});
    // Changes this flag alone; ex_style keeps its value until set_ex_style is called.
    state_.skip_taskbar = on;
  }
  notify_changed();
  return {};
}

Status Window::set_display_affinity(std::uint32_t affinity) {
  std::lock_guard lock(mutex_);
  if (auto answer = intercept_locked(WindowOp::SetDisplayAffinity)) return *answer;
  trace_locked({{"call", "SetWindowDisplayAffinity"}, {"affinity", affinity}});
  // The value is stored unchecked, and neither the observer nor the environment is told.
  state_.display_affinity = affinity;
  return {};
}

std::uint32_t Window::display_affinity() const {
  std::lock_guard lock(mutex_);
  return state_.display_affinity;
}

Result<std::uint32_t> Window::ex_style() const {
  std::lock_guard lock(mutex_);
  // An injected success carries no value, so a read passes over it and returns the real state,
  // though it still uses up one count. Only an error stops the read. The other reads that can fail
  // work the same way.
  if (auto answer = intercept_locked(WindowOp::ReadExStyle); answer && !*answer) return err(answer->error());
  return state_.ex_style;
}

Status Window::set_ex_style(std::uint32_t ex_style) {
  std::lock_guard lock(mutex_);
  if (auto answer = intercept_locked(WindowOp::SetExStyle)) return *answer;
  trace_locked({{"call", "SetWindowLongPtrW"}, {"index", kGwlExStyle}, {"value", ex_style}});
  // Replaces the whole value, so a caller that wants to change one bit has to start from
  // ex_style().
  state_.ex_style = ex_style;
  return {};
}

Status Window::frame_changed() {
  std::lock_guard lock(mutex_);
  if (auto answer = intercept_locked(WindowOp::FrameChanged)) return *answer;
  // Leaves only the trace entry; no part of the window's own state changes.
  trace_locked(set_window_pos(kPosFrameChanged));
  return {};
}

Result<std::uintptr_t> Window::native_handle() const {
  std::lock_guard lock(mutex_);
  if (auto answer = intercept_locked(WindowOp::NativeHandle); answer && !*answer) return err(answer->error());
  // The object's own address serves as the handle. It identifies the window only while the object
  // exists and is not a handle the operating system knows.
  return reinterpret_cast<std::uintptr_t>(this);
}

Status Window::set_theme(Theme theme) {
  {
    std::lock_guard lock(mutex_);
    if (auto s = check_open_locked(); !s) return s;
    // Returning here keeps theme_changed from running when nothing changed.
    if (state_.theme == theme) return {};
    state_.theme = theme;
  }
  if (observer_.theme_changed) observer_.theme_changed(label_, theme);
  return {};
}

Status Window::set_icon(std::optional<Image> icon) {
  std::lock_guard lock(mutex_);
  if (auto answer = intercept_locked(WindowOp::SetIcon)) return *answer;
  // Only the picture's name is kept, which is what the snapshot reports; an empty value clears it.
  state_.icon = icon ? std::optional<std::string>(icon->name) : std::nullopt;
  return {};
}

Status Window::set_resizable(bool resizable) {
  {
    std::lock_guard lock(mutex_);
    if (auto answer = intercept_locked(WindowOp::SetResizable)) return *answer;
    state_.resizable = resizable;
  }
  notify_changed();
  return {};
}

Status Window::set_ignore_cursor_events(bool ignore) {
  {
    std::lock_guard lock(mutex_);
    if (auto s = check_open_locked(); !s) return s;
    trace_locked({{"call", "set_ignore_cursor_events"}, {"ignore", ignore}});
    state_.ignore_cursor_events = ignore;
  }
  notify_changed();
  return {};
}

// Takes over geometry the desktop reports. It is stored without applying the size limits, leaves
// no trace and takes no fault, and only the moved callback runs.
void Window::desktop_geometry(PhysicalPosition position, PhysicalSize size) {
  bool moved = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    moved = state_.position != position;
    state_.position = position;
    state_.size = size;
  }
  if (moved) notify_moved(position);
}

void Window::desktop_state(bool minimized, bool maximized) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    state_.minimized = minimized;
    state_.maximized = maximized;
  }
  // A minimized window gives up the focus, as in minimize(), but the observer is not called for a
  // state the desktop reported.
  if (minimized) env_.focus->window_lost(label_);
}

Result<WindowPlacement> Window::placement() const {
  std::lock_guard lock(mutex_);
  if (auto answer = intercept_locked(WindowOp::ReadPlacement)) {
    if (!*answer) return err(answer->error());
  }
  return WindowPlacement{state_.position, state_.size, state_.maximized, state_.minimized, state_.visible};
}

// Position and size come from the placement, while the command alone decides visibility, minimized
// and maximized; the placement's own flags are not read.
Status Window::set_placement(const WindowPlacement& placement, ShowCommand command) {
  bool moved = false;
  {
    std::lock_guard lock(mutex_);
    if (auto answer = intercept_locked(WindowOp::SetPlacement)) return *answer;
    trace_locked({{"call", "SetWindowPlacement"}, {"show_cmd", static_cast<int>(command)}});
    moved = state_.position != placement.position;
    state_.position = placement.position;
    state_.size = clamp_size_locked(placement.size);
    switch (command) {
      case ShowCommand::Hide:
        // The minimized and maximized flags stay as they were, unlike in the two cases below.
        state_.visible = false;
        break;
      case ShowCommand::ShowNormal:
        state_.visible = true;
        state_.minimized = false;
        state_.maximized = false;
        break;
      case ShowCommand::ShowMaximized:
        state_.visible = true;
        state_.minimized = false;
        state_.maximized = true;
        break;
    }
  }
  // Hiding follows the same steps as hide(). Both show commands go on like set_focus() and try to
  // activate the window.
  if (command == ShowCommand::Hide) {
    env_.focus->window_lost(label_);
    notify_changed();
    if (observer_.hidden) observer_.hidden(label_);
  } else {
    notify_changed(activate());
    if (observer_.shown) observer_.shown(label_);
  }
  // Reported last, after the observer has heard of the change and of the showing or hiding.
  if (moved) notify_moved(placement.position);
  return {};
}

bool Window::is_visible() const {
  std::lock_guard lock(mutex_);
  return state_.visible && !closed_;
}
// Differs from is_visible() for a closed window: this returns the closed error, the other plain
// false.
Result<bool> Window::read_visible() const {
  std::lock_guard lock(mutex_);
  if (auto answer = intercept_locked(WindowOp::ReadVisible); answer && !*answer) return err(answer->error());
  return state_.visible && !closed_;
}

bool Window::is_minimized() const {
  std::lock_guard lock(mutex_);
  return state_.minimized;
}
bool Window::is_maximized() const {
  std::lock_guard lock(mutex_);
  return state_.maximized;
}
// The focus service is the source here, because state_.focused is not kept up to date.
bool Window::is_focused() const { return env_.focus->window_focused(label_); }
bool Window::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

Result<Theme> Window::theme() const {
  std::lock_guard lock(mutex_);
  if (auto answer = intercept_locked(WindowOp::Theme)) {
    if (!*answer) return err(answer->error());
  }
  return state_.theme;
}

Result<PhysicalPosition> Window::outer_position() const {
  std::lock_guard lock(mutex_);
  if (auto answer = intercept_locked(WindowOp::ReadPosition)) {
    if (!*answer) return err(answer->error());
  }
  return state_.position;
}

Result<PhysicalSize> Window::outer_size() const {
  std::lock_guard lock(mutex_);
  if (auto answer = intercept_locked(WindowOp::ReadSize)) {
    if (!*answer) return err(answer->error());
  }
  return state_.size;
}

std::optional<Monitor> Window::current_monitor() const {
  PhysicalRect rect;
  {
    std::lock_guard lock(mutex_);
    // Position and size are copied under one lock so they match; the monitor lookup then runs
    // without it.
    rect = rect_of(state_.position, state_.size);
  }
  return env_.monitors->monitor_for(rect);
}

std::optional<Monitor> Window::primary_monitor() const { return env_.monitors->primary(); }

std::vector<Monitor> Window::available_monitors() const { return env_.monitors->monitors(); }

double Window::scale_factor() const {
  auto monitor = current_monitor();
  // Falls back to 1.0 as the constructor does, so callers can scale by it without a check.
  return monitor ? monitor->scale_factor : 1.0;
}

WindowSnapshot Window::snapshot() const {
  WindowSnapshot copy;
  {
    std::lock_guard lock(mutex_);
    copy = state_;
  }
  // Focus, monitor and parked are worked out on the copy after unlocking, since they depend on the
  // environment and not on the window alone.
  copy.focused = env_.focus->window_focused(label_);
  const auto rect = rect_of(copy.position, copy.size);
  if (auto monitor = env_.monitors->monitor_for(rect)) copy.monitor = monitor->name;
  // Uses the same rectangle as the monitor lookup, so both agree with the position and size in
  // this snapshot.
  copy.parked = env_.monitors->off_screen(rect);
  return copy;
}

}  // namespace briva::shell
