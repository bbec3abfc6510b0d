#pragma once
// The in-process window model of the desktop shell. A window is a label, a
// page and a set of flags; the web host presents the page, this model keeps
// the truth about visibility, geometry and layering. Thread-safe.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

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
  bool content_protected = false;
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
  bool content_protected = false;
  PhysicalPosition position;
  PhysicalSize size;
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
};
void to_json(nlohmann::json& j, const WindowSnapshot& s);

class FocusTracker;

class Window {
 public:
  struct Observer {
    std::function<void(const std::string& label)> shown;
    std::function<void(const std::string& label)> closed;
  };
  Window(WindowConfig config, std::shared_ptr<FocusTracker> focus, Observer observer = {});

  const std::string& label() const { return label_; }
  const std::string& url() const { return url_; }

  Status show();           // shows without taking focus
  Status hide();
  Status set_focus();      // shows, unminimises and takes focus
  Status minimize();
  Status set_maximized(bool maximized);
  Status unminimize();
  Status close();
  Status set_title(std::string title);
  Status set_position(PhysicalPosition position);
  Status set_size(PhysicalSize size);
  Status set_min_size(std::optional<LogicalSize> size);
  Status set_max_size(std::optional<LogicalSize> size);
  Status set_always_on_top(bool on);
  Status set_skip_taskbar(bool on);
  Status set_content_protected(bool on);

  bool is_visible() const;
  bool is_minimized() const;
  bool is_focused() const;
  bool is_closed() const;
  Result<PhysicalPosition> outer_position() const;
  Result<PhysicalSize> outer_size() const;
  double scale_factor() const { return 1.0; }
  WindowSnapshot snapshot() const;

 private:
  Status check_open_locked() const;

  const std::string label_;
  const std::string url_;
  std::shared_ptr<FocusTracker> focus_;
  Observer observer_;
  mutable std::mutex mutex_;
  WindowSnapshot state_;
  bool closed_ = false;
};

// Who holds the keyboard focus: one of our windows, or an application
// outside the program (the user's meeting app), named by a text.
class FocusTracker {
 public:
  void focus_window(const std::string& label);
  void focus_external(const std::string& application);
  void window_lost(const std::string& label);
  bool window_focused(const std::string& label) const;
  std::string owner() const;  // "window:<label>" or "external:<app>" or ""

 private:
  mutable std::mutex mutex_;
  std::string owner_;
};

}  // namespace briva::shell
