#pragma once
// How windows reach the screen. Without a presenter every window is a page
// of the loopback web shell that the user's browser opens as a tab, and the
// window model is all there is. With one, each window is a native window of
// the desktop showing its page: the model hands every change to the
// presenter, and the presenter tells the model what the desktop did (the
// user moved, closed or focused a window). The presenter runs the main
// thread's event loop; all its calls but wake(), quit() and snapshot() come on the main
// thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "platform/shell/monitors.hpp"
#include "platform/shell/native_drag.hpp"
#include "platform/shell/window.hpp"

namespace briva::shell {

// The state of a window as the model wants the desktop to show it.
struct NativeWindowTarget {
  std::string title;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool focusable = true;
  bool decorations = true;
  bool transparent = false;
  bool ignore_cursor_events = false;
  PhysicalPosition position;
  PhysicalSize size;
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
};
NativeWindowTarget native_target_of(const WindowSnapshot& snapshot);

// What the desktop did to the windows; each runs on the main thread.
struct PresenterSink {
  // The window's frame is now at `position` with `size` (physical pixels).
  std::function<void(const std::string& label, PhysicalPosition position, PhysicalSize size)> configured;
  std::function<void(const std::string& label, bool minimized, bool maximized)> state_changed;
  // One of the windows took the keyboard focus.
  std::function<void(const std::string& label)> focused;
  // None of the windows holds the focus any more (another program does).
  std::function<void()> focus_left;
  // The user closed the window through the window manager.
  std::function<void(const std::string& label)> close_requested;
  std::function<void(std::vector<Monitor> monitors, std::optional<std::size_t> primary)> monitors_changed;
  // A page asked to go somewhere outside itself (a link): for the opener.
  std::function<void(const std::string& label, const std::string& address)> open_outside;
};

class WindowPresenter {
 public:
  virtual ~WindowPresenter() = default;

  // One line for the console: what presents the windows.
  virtual std::string description() const = 0;
  virtual void attach(PresenterSink sink) = 0;

  // A native window for `label` whose page is `url` (holding its token):
  // loaded now, kept running while the window is hidden.
  virtual Status create(const std::string& label, const std::string& url, const NativeWindowTarget& target) = 0;
  // Brings the window to `target`; `activate`: the model gave it the focus.
  virtual void apply(const std::string& label, const NativeWindowTarget& target, bool activate) = 0;
  virtual void destroy(const std::string& label) = 0;

  // The pointer and the window manager's move, for native drags.
  virtual std::shared_ptr<DesktopPointer> pointer() = 0;

  // Facts for the test control surface's /state ("native": per window);
  // any thread, never waiting for the main one.
  virtual nlohmann::json snapshot() const = 0;

  // Runs the desktop's event loop on the calling thread until quit();
  // `serve_jobs` runs the jobs queued for the main thread and is called
  // there soon after each wake(), also from inside a nested loop.
  virtual void run_loop(std::function<void()> serve_jobs) = 0;
  virtual void wake() = 0;  // any thread
  virtual void quit() = 0;  // any thread
};

}  // namespace briva::shell
