#pragma once
// The in-process window model of the desktop shell. A window is a label, a
// page and a set of flags; the web host presents the page, this model keeps
// the truth about visibility, geometry, layering and focus. Thread-safe.
//
// Activation follows the native rules the program is written against:
// `show` reveals without activating, while restoring a minimised window,
// restoring a placement shown normal or maximised, and `set_focus` activate
// it, unless the focus tracker's activation block is held.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "platform/shell/focus_tracker.hpp"
#include "platform/shell/image.hpp"
#include "platform/shell/monitors.hpp"
#include "platform/shell/window_stack.hpp"

namespace briva::shell {

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

enum class Theme { Light, Dark };

// The native values the window model keeps (those of Win32).
inline constexpr std::uint32_t kAffinityNone = 0;                   // WDA_NONE
inline constexpr std::uint32_t kAffinityExcludeFromCapture = 0x11;  // WDA_EXCLUDEFROMCAPTURE
inline constexpr std::uint32_t kExStyleToolWindow = 0x80;           // WS_EX_TOOLWINDOW: no taskbar button
inline constexpr std::uint32_t kExStyleAppWindow = 0x40000;         // WS_EX_APPWINDOW
// SetWindowPos flags of the model's calls.
inline constexpr std::uint32_t kPosZOrderOnly = 0x13;     // NOSIZE | NOMOVE | NOACTIVATE
inline constexpr std::uint32_t kPosBounds = 0x14;         // NOZORDER | NOACTIVATE
inline constexpr std::uint32_t kPosMove = 0x15;           // NOSIZE | NOZORDER | NOACTIVATE
inline constexpr std::uint32_t kPosResize = 0x16;         // NOMOVE | NOZORDER | NOACTIVATE
inline constexpr std::uint32_t kPosFrameChanged = 0x37;   // NOSIZE | NOMOVE | NOZORDER | NOACTIVATE | FRAMECHANGED

// How a window is built (the keys of the configuration record's window entry).
struct WindowConfig {
  std::string label;
  std::string url;  // page path, e.g. "index.html"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool content_protected = false;  // opens excluded from capture
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
};

struct WindowSnapshot {
  std::string label;
  std::string url;
  std::string title;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  std::uint32_t display_affinity = kAffinityNone;
  std::uint32_t ex_style = 0;
  bool decorations = true;
  bool transparent = false;
  bool resizable = true;
  bool maximizable = true;
  bool focusable = true;
  bool ignore_cursor_events = false;  // clicks pass through to what lies below
  Theme theme = Theme::Light;
  PhysicalPosition position;
  PhysicalSize size;
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  // Filled by snapshot(): the monitor the window is on and whether it lies
  // wholly outside every monitor (parked off-screen).
  std::optional<std::string> monitor;
  bool parked = false;
  std::optional<std::string> icon;  // the name of the window's icon picture
  std::string owner_thread;         // the thread that created the window
  // The native calls made on the window, oldest first (the last 64), each
  // {"call", …its arguments}.
  nlohmann::json call_trace = nlohmann::json::array();
};
void to_json(nlohmann::json& j, const WindowSnapshot& s);

// The saved placement of a window: its normal rectangle and show state.
struct WindowPlacement {
  PhysicalPosition position;
  PhysicalSize size;
  bool maximized = false;
  bool minimized = false;
  bool visible = false;
};

// How a placement is applied: hidden, shown normal or shown maximised
// (showCmd 0, 1 and 3).
enum class ShowCommand { Hide = 0, ShowNormal = 1, ShowMaximized = 3 };

// Operations a test can make fail, or make succeed without effect.
enum class WindowOp {
  Show, Hide, Minimize, Unminimize, SetFocus, Move, SetBounds, SetZOrder,
  ReadPlacement, SetPlacement, ReadPosition, ReadSize, SetDisplayAffinity, Theme,
  SetIcon, SetResizable, ReadVisible, NativeHandle, ReadExStyle, SetExStyle, FrameChanged,
  SetSize, SetSkipTaskbar,
};
// The op's name in the test control surface ("SetDisplayAffinity" …).
std::optional<WindowOp> window_op_from_name(std::string_view name);

// What the windows of one application share.
struct WindowEnvironment {
  std::shared_ptr<FocusTracker> focus = std::make_shared<FocusTracker>();
  std::shared_ptr<WindowStack> stack = std::make_shared<WindowStack>();
  std::shared_ptr<MonitorLayout> monitors = std::make_shared<MonitorLayout>();
};

class Window {
 public:
  // Told outside the window's lock.
  struct Observer {
    std::function<void(const std::string& label)> shown;
    std::function<void(const std::string& label)> hidden;
    std::function<void(const std::string& label)> closed;
    std::function<void(const std::string& label, PhysicalPosition position)> moved;
    std::function<void(const std::string& label, Theme theme)> theme_changed;
    // Something the desktop shows changed (native windows follow the
    // model); `activated`: the window took the focus.
    std::function<void(const std::string& label, bool activated)> changed;
  };
  Window(WindowConfig config, WindowEnvironment environment, Observer observer = {});

  const std::string& label() const { return label_; }
  const std::string& url() const { return url_; }

  Status show();           // shows without taking focus
  Status hide();
  Status set_focus();      // shows, unminimises and activates
  Status minimize();
  Status set_maximized(bool maximized);
  Status unminimize();     // restores a minimised window and activates it
  Status close();
  Status set_title(std::string title);
  Status set_position(PhysicalPosition position);  // moves without z-order change or activation
  Status set_size(PhysicalSize size);
  // Moves and resizes at once, without z-order change or activation.
  Status set_bounds(PhysicalPosition position, PhysicalSize size);
  Status set_min_size(std::optional<LogicalSize> size);
  Status set_max_size(std::optional<LogicalSize> size);
  Status set_always_on_top(bool on);
  // Changes only the layer: no move, no resize, no activation.
  Status set_z_order(ZLayer layer);
  Status set_skip_taskbar(bool on);
  // SetWindowDisplayAffinity: kAffinityExcludeFromCapture or kAffinityNone.
  Status set_display_affinity(std::uint32_t affinity);
  // The extended style (GWL_EXSTYLE) and its write; a write is seen by the
  // desktop after frame_changed (SetWindowPos 0x37).
  Result<std::uint32_t> ex_style() const;
  Status set_ex_style(std::uint32_t ex_style);
  Status frame_changed();
  // The native handle; the model's handle is a stand-in number.
  Result<std::uintptr_t> native_handle() const;
  Status set_theme(Theme theme);
  Status set_icon(std::optional<Image> icon);
  // Whether the user may resize the window by its frame.
  Status set_resizable(bool resizable);
  // Click-through: mouse input passes to the windows below.
  Status set_ignore_cursor_events(bool ignore);

  // What the desktop did to the native window: the window manager or the
  // user moved, resized, minimised or maximised it. Only the model follows.
  void desktop_geometry(PhysicalPosition position, PhysicalSize size);
  void desktop_state(bool minimized, bool maximized);

  Result<WindowPlacement> placement() const;
  // Applies the normal rectangle with the show command; showing activates.
  Status set_placement(const WindowPlacement& placement, ShowCommand command);

  bool is_visible() const;
  // is_visible as a query that can fail.
  Result<bool> read_visible() const;
  bool is_minimized() const;
  bool is_maximized() const;
  bool is_focused() const;
  bool is_closed() const;
  Result<Theme> theme() const;
  Result<PhysicalPosition> outer_position() const;
  Result<PhysicalSize> outer_size() const;
  std::optional<Monitor> current_monitor() const;
  std::optional<Monitor> primary_monitor() const;
  std::vector<Monitor> available_monitors() const;
  double scale_factor() const;
  WindowSnapshot snapshot() const;
  std::uint32_t display_affinity() const;
  std::thread::id owner_thread() const { return owner_thread_; }
  void clear_call_trace();

  // Test seam: the next `times` calls of `op` (every call with times < 0)
  // fail with `error`, or without one succeed and change nothing.
  void inject_fault(WindowOp op, std::optional<std::string> error, int times = 1);
  void clear_faults();

 private:
  struct Fault {
    std::optional<std::string> error;
    int remaining = 1;
  };
  // The injected answer for `op`, if any; otherwise the window is closed or open.
  std::optional<Status> intercept_locked(WindowOp op) const;
  Status check_open_locked() const;
  PhysicalSize clamp_size_locked(PhysicalSize size) const;
  // True when the window holds the focus afterwards.
  bool activate();
  void notify_moved(PhysicalPosition position);
  void notify_changed(bool activated = false);
  void trace_locked(nlohmann::json call);

  const std::string label_;
  const std::string url_;
  const std::thread::id owner_thread_ = std::this_thread::get_id();
  WindowEnvironment env_;
  Observer observer_;
  mutable std::mutex mutex_;
  WindowSnapshot state_;
  bool closed_ = false;
  mutable std::map<WindowOp, Fault> faults_;
};

}  // namespace briva::shell
