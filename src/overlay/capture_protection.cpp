/*
 * Switches the app's windows in and out of screen capture, and with stealth mode also their
 * extended style, taskbar button and the tray icon. The exclusion has two sources, the stored mode
 * and the set of live screenshot holds, both kept in the protection runtime under state_mutex.
 * apply_stealth changes the mode, while hold_capture_exclusion and release_capture_exclusion add
 * and remove holds; all three work on the windows gathered by collect_protected_windows. The job
 * lock is taken before state_mutex. Setting the exclusion is all or nothing, whereas the later
 * style, taskbar and tray steps are not undone on failure.
 */
#include "overlay/capture_protection.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "records/tray_icon.hpp"

namespace briva::overlay {

namespace {

// The two bits that decide between a tool window and a taskbar window; they are cleared together
// so that exactly one is set afterwards.
constexpr std::uint32_t kStyleMask = shell::kExStyleToolWindow | shell::kExStyleAppWindow;

// Every collected window to `exclude`; each failure appends its restore text.
void restore_exclusion(const std::vector<ProtectedWindow>& windows, bool exclude, std::string& error) {
  // Goes on after a failure, so one stubborn window does not keep the others from being restored.
  for (const auto& entry : windows)
    if (auto restored = set_capture_exclusion(*entry.window, exclude); !restored)
      error += "; restore protection failed: " + restored.error();
}

// Sets every window to `exclude`; on the first failure every window goes
// back to `restore` and the composed error is returned.
Status exclude_all(const std::vector<ProtectedWindow>& windows, bool exclude, bool restore) {
  // If `home` fails after `main` succeeded, all the windows are set to `restore`, including the
  // failed one and those not reached yet. An empty list succeeds.
  for (const auto& entry : windows) {
    if (auto done = set_capture_exclusion(*entry.window, exclude); !done) {
      std::string error = done.error();
      restore_exclusion(windows, restore, error);
      return err(std::move(error));
    }
  }
  return {};
}

// True when the style changed (and the frame was told), false when it
// already was the wanted one.
Result<bool> apply_windows_extended_style(shell::Window& window, bool enabled) {
  if (auto handle = window.native_handle(); !handle) return err("Window::hwnd: " + handle.error());
  auto old_style = window.ex_style();
  if (!old_style) return err(old_style.error());
  // Other style bits are kept. Turning stealth on swaps the app-window bit for the tool-window
  // bit, which takes the window out of the taskbar and Alt+Tab.
  const std::uint32_t new_style = (*old_style & ~kStyleMask) | (enabled ? shell::kExStyleToolWindow : shell::kExStyleAppWindow);
  // An unchanged style returns false, which spares the window the nudge in style_window.
  if (new_style == *old_style) return false;
  if (auto written = window.set_ex_style(new_style); !written) return err(written.error());
  // Windows caches frame data, so a new extended style takes full effect only after SetWindowPos
  // reports the frame as changed.
  if (auto repositioned = window.frame_changed(); !repositioned) return err("SetWindowPos: " + repositioned.error());
  return true;
}

// A one-pixel resize and back repaints the frame after a style change
// (otherwise the web view may stay white). Failures are only logged.
void nudge(shell::Window& window, const std::string& label) {
  const bool minimized = window.is_minimized();
  const bool maximized = window.is_maximized();
  if (minimized || maximized) {
    log::debug(kStealthTarget, "stealth: resize-пинок пропущен (minimized/maximized)",
               {{"label", label}, {"minimized", minimized}, {"maximized", maximized}});
    return;
  }
  auto size = window.outer_size();
  if (!size) return;
  // An 800x600 window goes to 801x600 and then back to 800x600.
  if (auto grown = window.set_size({size->width + 1, size->height}); !grown) {
    log::debug(kStealthTarget, "stealth: пинок (nudge) не прошёл", {{"label", label}, {"error", grown.error()}});
    return;
  }
  // A failure here leaves the window one pixel wider, hence a warning where the other outcomes log
  // at debug level.
  if (auto back = window.set_size(*size); !back) {
    log::warn(kStealthTarget, "stealth: возврат размера после пинка не прошёл (+1px)", {{"label", label}, {"error", back.error()}});
    return;
  }
  log::debug(kStealthTarget, "stealth: resize-пинок после смены стиля (анти-белый-экран)", {{"label", label}});
}

// The style, nudge and taskbar steps of one visible styled window; the
// window's first error, if any.
std::optional<std::string> style_window(shell::Window& window, const std::string& label, bool enabled) {
  // The style and taskbar steps are independent: a failed style still lets the taskbar button be
  // set, and the error returned is the earlier one.
  std::optional<std::string> error;
  if (auto styled = apply_windows_extended_style(window, enabled); !styled) {
    error = "apply_windows_extended_style: " + styled.error();
    log::warn(kStealthTarget, "stealth: " + *error);
  } else if (*styled) {
    nudge(window, label);
  }
  if (auto taskbar = window.set_skip_taskbar(enabled); !taskbar) {
    auto text = fmt::format("set_skip_taskbar({}): {}", enabled, taskbar.error());
    log::warn(kStealthTarget, "stealth: " + text);
    if (!error) error = std::move(text);
  }
  return error;
}

}  // namespace

// Missing and hidden windows are skipped. `position` stays the index in kProtectedWindows: with
// `main` hidden and `home` visible, the first entry has position 1.
Result<std::vector<ProtectedWindow>> collect_protected_windows(shell::App& app) {
  std::vector<ProtectedWindow> collected;
  for (std::size_t i = 0; i < std::size(kProtectedWindows); ++i) {
    auto window = app.get_window(kProtectedWindows[i]);
    if (!window) continue;
    auto visible = window->read_visible();
    if (!visible) return err(visible.error());
    if (*visible) collected.push_back({i, std::move(window)});
  }
  return collected;
}

Status set_capture_exclusion(shell::Window& window, bool exclude) {
  if (auto handle = window.native_handle(); !handle) return err(handle.error());
  return window.set_display_affinity(exclude ? shell::kAffinityExcludeFromCapture : shell::kAffinityNone);
}

// Works in two stages: the exclusion and the stored mode under state_mutex, then the looks of the
// windows and the tray without it.
Status apply_stealth(shell::App& app, bool enabled) {
  auto windows = collect_protected_windows(app);
  if (!windows) return err(windows.error());
  auto runtime = require_protection_runtime(app);
  if (!runtime) return err("protection runtime is not managed");
  {
    std::lock_guard lock(runtime->state_mutex);
    const bool previous = runtime->state.effective_exclusion();
    // A live hold keeps the windows excluded even when stealth is being turned off: enabled false
    // with one hold gives target true.
    const bool target = enabled || !runtime->state.holds.empty();
    // Returns before the mode is stored and before any style is touched, so a failure here leaves
    // the old mode in force.
    if (auto excluded = exclude_all(*windows, target, previous); !excluded) return excluded;
    runtime->state.enabled = enabled;
  }

  // The new mode is already stored from here on. An error returned below reports a style or
  // taskbar failure and does not mean the mode was refused.
  std::optional<std::string> first_error;
  std::vector<std::string> styled;
  for (auto label : kStyledWindows) {
    auto window = app.get_window(label);
    if (!window) continue;
    styled.emplace_back(label);
    auto visible = window->read_visible();
    // Unlike in collect_protected_windows, a visibility that cannot be read counts as hidden and
    // does not fail the call.
    if (!visible || !*visible) {
      log::debug(kStealthTarget, "stealth: отложено — окно скрыто (ляжет на show)", {{"label", std::string(label)}, {"enabled", enabled}});
      continue;
    }
    if (auto error = style_window(*window, std::string(label), enabled); error && !first_error) first_error = std::move(error);
  }

  // The icon is hidden while stealth is on; a failure is logged and leaves the result alone.
  if (auto tray = app.tray(std::string(records::kTrayIconId))) {
    if (auto shown = tray->change_visibility(!enabled); !shown)
      log::warn(kStealthTarget, "stealth: tray set_visible failed (non-fatal)", {{"error", shown.error()}, {"visible", !enabled}});
  }

  if (first_error) return err(*first_error);
  std::string windows_text;
  // Yields "main", "home" with the quotes, including windows whose styling was put off because
  // they are hidden.
  for (const auto& label : styled) windows_text += (windows_text.empty() ? "\"" : ", \"") + label + "\"";
  log::info(kStealthTarget, "stealth: applied", {{"enabled", enabled}, {"windows", log::Debug{"[" + windows_text + "]"}}});
  return {};
}

Result<std::uint64_t> hold_capture_exclusion(shell::App& app) {
  if (!app.get_window("main")) return err("capture: window `main` not found");
  auto runtime = require_protection_runtime(app);
  if (!runtime) return err("protection runtime is not managed");
  std::lock_guard job_lock(runtime->mutex);
  auto windows = collect_protected_windows(app);
  if (!windows) return err(windows.error());
  std::lock_guard lock(runtime->state_mutex);
  // What the windows go back to when this hold fails: the state without it.
  const bool restore = runtime->state.effective_exclusion();
  const std::uint64_t token = next_hold_token(runtime->state);
  // The hold is recorded before the windows change and erased again if they cannot be excluded, so
  // a failed call leaves no hold behind.
  runtime->state.holds.insert(token);
  if (auto excluded = exclude_all(*windows, true, restore); !excluded) {
    runtime->state.holds.erase(token);
    return err(excluded.error());
  }
  return token;
}

Status release_capture_exclusion(shell::App& app, std::uint64_t token) {
  auto runtime = require_protection_runtime(app);
  if (!runtime) return {};
  std::lock_guard job_lock(runtime->mutex);
  auto windows = collect_protected_windows(app);
  std::lock_guard lock(runtime->state_mutex);
  // The hold is dropped before the window list is checked; an unreadable visibility then still
  // ends the hold, though the call returns an error.
  const bool held = runtime->state.holds.erase(token) > 0;
  if (!windows) return err(windows.error());
  // Releasing the same token twice succeeds and changes nothing.
  if (!held) return {};
  // Read after the erase, so it reflects the mode and the holds that remain.
  const bool restore = runtime->state.effective_exclusion();
  std::optional<std::string> first_error;
  // Each window is tried even after a failure, and nothing is rolled back; the first error is
  // returned.
  for (const auto& entry : *windows)
    if (auto done = set_capture_exclusion(*entry.window, restore); !done && !first_error) first_error = done.error();
  if (first_error) return err(*first_error);
  return {};
}

}  // namespace briva::overlay
