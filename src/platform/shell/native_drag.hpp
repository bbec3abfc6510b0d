#pragma once
// The window host's part of a native window drag: a registered message, a
// per-window drag callback (the subclass), messages posted to the main
// thread, the mouse buttons and cursor, and the system move loop that moves
// a window while the button is held.
//
// Behind the loopback shell there is no move loop: the pages are browser
// tabs the program cannot drag. The loop then replays a cursor path that a
// test scripts (directly or through the test control surface); without a
// script it ends at once, so a drag moves nothing. With native windows the
// desktop's pointer and the window manager's move stand behind it (a
// scripted path still goes first). Every callback runs on the main thread,
// as the native ones do.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace briva::shell {

class Window;

// A window rectangle as the move loop proposes it: edges in physical pixels.
struct DragRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const DragRect&) const = default;
};

enum class DragMessageKind {
  Registered,  // the registered message (wparam as posted)
  Moving,      // the loop proposes `rect`, which the callback may rewrite
  Destroyed,   // the window is being destroyed
};

struct DragMessage {
  DragMessageKind kind = DragMessageKind::Registered;
  std::uint32_t message = 0;
  std::uint64_t wparam = 0;
  DragRect* rect = nullptr;
};

// Returns true when it handled the message; false leaves it to the default.
using DragCallback = std::function<bool(const DragMessage&)>;

struct CursorPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const CursorPoint&) const = default;
};

// One step of a scripted cursor path; `during` runs on the main thread after
// the step's move (tests use it to act in the middle of a drag).
struct DragStep {
  CursorPoint at;
  std::function<void()> during;
};

// The desktop's pointer and the window manager's move of a window.
class DesktopPointer {
 public:
  virtual ~DesktopPointer() = default;
  virtual bool buttons_swapped() const = 0;
  virtual bool button_down(bool right) const = 0;
  virtual Result<CursorPoint> cursor_position() const = 0;
  // Lets go of the pointer so the window manager can take it.
  virtual Status release_capture() = 0;
  // Hands the window to the window manager's move from `cursor` and
  // returns once the button is released (or the move is cut off).
  // `moving` hears each place the window has been moved to, and last, with
  // `released`, the place where the move ended; it may rewrite the
  // rectangle (applied after the release) and answers whether the move
  // goes on.
  using Moving = std::function<bool(DragRect& at, bool released)>;
  virtual void run_move_loop(const std::string& label, CursorPoint cursor, Moving moving) = 0;
};

class NativeDrag : public std::enable_shared_from_this<NativeDrag> {
 public:
  // `post` queues a job on the main thread, never inline (a posted
  // message); `run` runs it there, inline when called on it (a sent one).
  using Poster = std::function<Status(std::function<void()>)>;
  NativeDrag(Poster post, Poster run) : post_(std::move(post)), run_(std::move(run)) {}

  // The same value for a name for the whole process; 0 when registration fails.
  std::uint32_t register_message(const std::string& name);
  // Installs the callback of `id` on the window; false when that fails.
  bool install_callback(const std::string& label, std::uint64_t id, DragCallback callback);
  // Removes it; false when that fails.
  bool remove_callback(const std::string& label, std::uint64_t id);
  bool has_callback(const std::string& label, std::uint64_t id) const;
  // Posts the registered message to the window's callbacks.
  Status post_message(const std::string& label, std::uint32_t message, std::uint64_t wparam);
  // WM_CANCELMODE: ends the running move loop after its current step.
  void post_cancel_mode(const std::string& label);
  // WM_LBUTTONUP (0, 0) after a drag; only counted.
  void post_button_up(const std::string& label);

  // SM_SWAPBUTTON, the buttons' state now, the cursor.
  bool buttons_swapped() const;
  bool button_down(bool right) const;
  Result<CursorPoint> cursor_position() const;
  Status release_capture();

  // The system move loop (WM_NCLBUTTONDOWN with HTCAPTION): replays the
  // scripted path from `cursor`, each step a proposed rectangle handed to
  // the callbacks and then applied to the window, until the path ends (the
  // button is released), a cancel arrives or the window is destroyed.
  // Main thread; returns when the loop ends.
  void run_move_loop(Window& window, CursorPoint cursor);

  // The window is gone: its callbacks hear Destroyed (on the main thread).
  void window_destroyed(const std::string& label);

  // The desktop's pointer and move (native windows); null: simulated only.
  void use_desktop(std::shared_ptr<DesktopPointer> desktop);

  // ---- the simulated input (tests and the test control surface)
  // A path for the next move loop: the primary button goes down at the
  // first point and the loop follows the rest; the release ends it.
  void script_path(std::vector<DragStep> path);
  void set_buttons(bool left_down, bool right_down);
  void set_swapped(bool swapped);
  void set_cursor(CursorPoint at);
  struct Faults {
    bool register_message = false;
    bool install = false;
    bool remove = false;
    std::optional<std::string> post;
    std::optional<std::string> cursor;
    std::optional<std::string> release_capture;
  };
  void set_faults(Faults faults);
  // {"registered", "callbacks", "moves", "button_ups", "cancels", "scripted", "desktop"}
  nlohmann::ordered_json snapshot() const;

 private:
  std::vector<DragCallback> callbacks_of(const std::string& label) const;
  // The desktop, unless a scripted path waits.
  std::shared_ptr<DesktopPointer> desktop_locked() const;
  void run_desktop_move_loop(DesktopPointer& desktop, Window& window, CursorPoint cursor);
  // Calls the window's callbacks still installed, newest first, until one handles it.
  bool deliver(const std::string& label, const DragMessage& message);
  void deliver_destroyed(const std::string& label);

  Poster post_;
  Poster run_;
  mutable std::mutex mutex_;
  std::map<std::string, std::uint32_t> registered_;
  // label -> (id, callback), in install order.
  std::map<std::string, std::vector<std::pair<std::uint64_t, DragCallback>>> callbacks_;
  std::shared_ptr<DesktopPointer> desktop_;
  std::vector<DragStep> script_;
  bool swapped_ = false;
  bool left_down_ = false;
  bool right_down_ = false;
  CursorPoint cursor_;
  Faults faults_;
  std::optional<std::string> looping_;  // the window a move loop runs for
  bool cancel_requested_ = false;
  std::uint64_t moves_ = 0;
  std::uint64_t button_ups_ = 0;
  std::uint64_t cancels_ = 0;
};

}  // namespace briva::shell
