/*
 * Keeps the drag callbacks of each window and runs the move of a window, either by replaying a
 * scripted cursor path or by handing it to a DesktopPointer. Both loops turn a step into a Moving
 * message whose rectangle the callbacks can rewrite before it is applied. A waiting script takes
 * precedence over the desktop, for the loop and for the button and cursor queries alike. State
 * shared between threads sits under mutex_, which is released before callbacks, jobs, window or
 * desktop calls run, because those may call back into this object and the mutex is not recursive.
 */
#include "platform/shell/native_drag.hpp"

#include <algorithm>

#include "platform/shell/window.hpp"

namespace briva::shell {

namespace {

// Registered messages take values from the range the system hands out.
constexpr std::uint32_t kFirstRegisteredMessage = 0xC000;

}  // namespace

std::uint32_t NativeDrag::register_message(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (faults_.register_message) return 0;
  auto it = registered_.find(name);
  if (it != registered_.end()) return it->second;
  // Nothing is ever erased from registered_, so its size gives the next free value: the first name
  // gets 0xC000, the second 0xC001. None of these can be mistaken for the 0 that reports failure.
  const auto value = kFirstRegisteredMessage + static_cast<std::uint32_t>(registered_.size());
  registered_.emplace(name, value);
  return value;
}

bool NativeDrag::install_callback(const std::string& label, std::uint64_t id, DragCallback callback) {
  std::lock_guard lock(mutex_);
  if (faults_.install) return false;
  auto& installed = callbacks_[label];
  // Installing again under the same id replaces the callback, as SetWindowSubclass does.
  for (auto& [existing, stored] : installed)
    if (existing == id) {
      // The new callback takes the old one's place in the list, so the order of delivery stays as
      // it was.
      stored = std::move(callback);
      return true;
    }
  installed.emplace_back(id, std::move(callback));
  return true;
}

bool NativeDrag::remove_callback(const std::string& label, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (faults_.remove) return false;
  auto it = callbacks_.find(label);
  if (it == callbacks_.end()) return false;
  auto& installed = it->second;
  auto found = std::find_if(installed.begin(), installed.end(), [&](const auto& entry) { return entry.first == id; });
  if (found == installed.end()) return false;
  installed.erase(found);
  // Dropping the emptied entry keeps windows without callbacks out of the snapshot.
  if (installed.empty()) callbacks_.erase(it);
  return true;
}

bool NativeDrag::has_callback(const std::string& label, std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = callbacks_.find(label);
  if (it == callbacks_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const auto& entry) { return entry.first == id; });
}

std::vector<DragCallback> NativeDrag::callbacks_of(const std::string& label) const {
  std::lock_guard lock(mutex_);
  std::vector<DragCallback> out;
  auto it = callbacks_.find(label);
  if (it == callbacks_.end()) return out;
  // Newest first: ids installed as 1, 2, 3 are called as 3, 2, 1.
  for (auto entry = it->second.rbegin(); entry != it->second.rend(); ++entry) out.push_back(entry->second);
  return out;
}

// The list is fixed before the first call, so what a callback installs or removes counts from the
// next message on. The first callback to return true keeps the message from the older ones.
bool NativeDrag::deliver(const std::string& label, const DragMessage& message) {
  // Copies: a callback may remove itself while it runs.
  for (const auto& callback : callbacks_of(label))
    if (callback(message)) return true;
  return false;
}

void NativeDrag::deliver_destroyed(const std::string& label) { deliver(label, DragMessage{DragMessageKind::Destroyed}); }

Status NativeDrag::post_message(const std::string& label, std::uint32_t message, std::uint64_t wparam) {
  {
    std::lock_guard lock(mutex_);
    if (faults_.post) return err(*faults_.post);
  }
  // Success means only that the job was queued. The weak reference keeps a waiting job from
  // prolonging this object's life; if the object is gone by then, the message is dropped.
  return post_([weak = weak_from_this(), label, message, wparam] {
    if (auto self = weak.lock()) self->deliver(label, DragMessage{DragMessageKind::Registered, message, wparam});
  });
}

void NativeDrag::post_cancel_mode(const std::string& label) {
  std::lock_guard lock(mutex_);
  ++cancels_;
  // Counted in any case, but the flag is raised only for the window whose loop is running; a
  // cancel for another window must not end this one.
  if (looping_ == label) cancel_requested_ = true;
}

void NativeDrag::post_button_up(const std::string&) {
  std::lock_guard lock(mutex_);
  ++button_ups_;
}

// Call with mutex_ held. The returned shared_ptr keeps the desktop alive after the caller unlocks,
// even if use_desktop replaces it meanwhile.
std::shared_ptr<DesktopPointer> NativeDrag::desktop_locked() const { return script_.empty() ? desktop_ : nullptr; }

bool NativeDrag::buttons_swapped() const {
  std::unique_lock lock(mutex_);
  if (auto desktop = desktop_locked()) {
    lock.unlock();
    return desktop->buttons_swapped();
  }
  return swapped_;
}

bool NativeDrag::button_down(bool right) const {
  std::unique_lock lock(mutex_);
  if (auto desktop = desktop_locked()) {
    lock.unlock();
    return desktop->button_down(right);
  }
  return right ? right_down_ : left_down_;
}

Result<CursorPoint> NativeDrag::cursor_position() const {
  std::unique_lock lock(mutex_);
  // The fault is checked before the desktop is chosen, so it applies to real and simulated input
  // alike.
  if (faults_.cursor) return err(*faults_.cursor);
  if (auto desktop = desktop_locked()) {
    lock.unlock();
    return desktop->cursor_position();
  }
  return cursor_;
}

Status NativeDrag::release_capture() {
  std::unique_lock lock(mutex_);
  if (faults_.release_capture) return err(*faults_.release_capture);
  if (auto desktop = desktop_locked()) {
    lock.unlock();
    return desktop->release_capture();
  }
  return {};
}

void NativeDrag::use_desktop(std::shared_ptr<DesktopPointer> desktop) {
  std::lock_guard lock(mutex_);
  desktop_ = std::move(desktop);
}

void NativeDrag::run_desktop_move_loop(DesktopPointer& desktop, Window& window, CursorPoint cursor) {
  const std::string label = window.label();
  {
    std::lock_guard lock(mutex_);
    looping_ = label;
    cancel_requested_ = false;
  }
  desktop.run_move_loop(label, cursor, [&](DragRect& at, bool released) {
    // Kept from before delivery, to tell below whether a callback rewrote the rectangle.
    const DragRect seen = at;
    deliver(label, DragMessage{DragMessageKind::Moving, 0, 0, &at});
    bool cancelled = false;
    {
      std::lock_guard lock(mutex_);
      ++moves_;
      // Read after delivery, so a cancel requested by a callback ends the move at this very step.
      cancelled = cancel_requested_;
    }
    if (window.is_closed()) {
      deliver_destroyed(label);
      return false;
    }
    // The window manager has put the window where it is; a rewrite (the
    // snap, or the place an overtaken drag keeps) lands once it lets go.
    if ((released || cancelled) && at != seen) (void)window.set_position({at.left, at.top});
    return !released && !cancelled;
  });
  std::lock_guard lock(mutex_);
  looping_.reset();
  cancel_requested_ = false;
}

void NativeDrag::run_move_loop(Window& window, CursorPoint cursor) {
  std::shared_ptr<DesktopPointer> desktop;
  {
    std::lock_guard lock(mutex_);
    desktop = desktop_locked();
  }
  if (desktop) return run_desktop_move_loop(*desktop, window, cursor);
  const std::string label = window.label();
  std::vector<DragStep> path;
  {
    std::lock_guard lock(mutex_);
    // Taking the path leaves script_ empty, so a script serves one loop only and the next falls
    // back to the desktop, if there is one.
    path.swap(script_);
    looping_ = label;
    cancel_requested_ = false;
  }
  auto position = window.outer_position();
  auto size = window.outer_size();
  // Without a position, a size or a path nothing moves, but the loop state and buttons are still
  // reset below.
  if (position && size && !path.empty()) {
    const DragRect start{position->x, position->y, position->x + static_cast<std::int32_t>(size->width),
                         position->y + static_cast<std::int32_t>(size->height)};
    // The first point is where the button went down.
    for (std::size_t i = 1; i < path.size(); ++i) {
      // Offsets are measured from the starting cursor, not from the previous step, so a rewritten
      // rectangle does not shift later ones. With the window's left edge at 100 and the cursor at
      // 500, a point at 530 proposes 130 and a following one at 520 proposes 120.
      const std::int32_t dx = path[i].at.x - cursor.x;
      const std::int32_t dy = path[i].at.y - cursor.y;
      DragRect proposed{start.left + dx, start.top + dy, start.right + dx, start.bottom + dy};
      // Callbacks may change all four edges, but only left and top are applied afterwards, so the
      // window's size is left alone.
      deliver(label, DragMessage{DragMessageKind::Moving, 0, 0, &proposed});
      (void)window.set_position({proposed.left, proposed.top});
      {
        std::lock_guard lock(mutex_);
        ++moves_;
        cursor_ = path[i].at;
      }
      // Runs without the lock and before the two checks below, so a step that closes the window or
      // cancels the loop takes effect at once.
      if (path[i].during) path[i].during();
      if (window.is_closed()) {
        deliver_destroyed(label);
        break;
      }
      std::lock_guard lock(mutex_);
      // Checked after the move, so the window stays where this step put it. Leaving the body frees
      // the lock before it is taken again below.
      if (cancel_requested_) break;
    }
  }
  std::lock_guard lock(mutex_);
  looping_.reset();
  cancel_requested_ = false;
  left_down_ = right_down_ = false;  // the loop ends with the release
}

// Goes through run_ rather than post_, so when called on the main thread the callbacks hear it
// before this returns.
void NativeDrag::window_destroyed(const std::string& label) {
  (void)run_([weak = weak_from_this(), label] {
    if (auto self = weak.lock()) self->deliver_destroyed(label);
  });
}

void NativeDrag::script_path(std::vector<DragStep> path) {
  std::lock_guard lock(mutex_);
  // An empty path only withdraws the waiting script; the cursor and buttons keep their state.
  if (path.empty()) {
    script_.clear();
    return;
  }
  // The button pressed next is the right one when the buttons are swapped. The swap is read here,
  // so set_swapped has to come before this call.
  cursor_ = path.front().at;
  (swapped_ ? right_down_ : left_down_) = true;
  script_ = std::move(path);
}

void NativeDrag::set_buttons(bool left_down, bool right_down) {
  std::lock_guard lock(mutex_);
  left_down_ = left_down;
  right_down_ = right_down;
}

void NativeDrag::set_swapped(bool swapped) {
  std::lock_guard lock(mutex_);
  swapped_ = swapped;
}

void NativeDrag::set_cursor(CursorPoint at) {
  std::lock_guard lock(mutex_);
  cursor_ = at;
}

// Replaces the whole set; a default Faults clears them all.
void NativeDrag::set_faults(Faults faults) {
  std::lock_guard lock(mutex_);
  faults_ = std::move(faults);
}

// "scripted" counts the points still waiting, so it drops to 0 as soon as a loop takes the path.
nlohmann::ordered_json NativeDrag::snapshot() const {
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json callbacks = nlohmann::ordered_json::object();
  for (const auto& [label, installed] : callbacks_) {
    auto ids = nlohmann::ordered_json::array();
    for (const auto& entry : installed) ids.push_back(entry.first);
    callbacks[label] = ids;
  }
  return {{"registered", registered_}, {"callbacks", callbacks}, {"moves", moves_},         {"button_ups", button_ups_},
          {"cancels", cancels_},       {"scripted", script_.size()}, {"desktop", desktop_ != nullptr}};
}

}  // namespace briva::shell
