#pragma once
// The window mechanics of stealth mode, on the main thread: which windows
// are protected, their exclusion from capture (display affinity), their
// extended style and taskbar button, the one-pixel nudge that repaints a
// window after a style change, and the tray icon that shows exactly when
// stealth is off. Also the screenshot's hold and release of the exclusion.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "overlay/protection_runtime.hpp"
#include "platform/shell/app.hpp"

namespace briva::overlay {

inline constexpr std::string_view kStealthTarget = "briva_assistant_lib::stealth";
// Excluded from capture when they exist and are visible, in this order.
inline constexpr std::string_view kProtectedWindows[] = {"main", "home", "meeting-prompt"};
// Also get the extended style and the taskbar setting.
inline constexpr std::string_view kStyledWindows[] = {"main", "home"};

struct ProtectedWindow {
  std::size_t position = 0;  // in kProtectedWindows
  std::shared_ptr<shell::Window> window;
};
// The protected windows that exist and are visible; a visibility that
// cannot be read fails the whole call with its text.
Result<std::vector<ProtectedWindow>> collect_protected_windows(shell::App& app);

// Display affinity 0x11 (excluded) or 0; the native error text as is.
Status set_capture_exclusion(shell::Window& window, bool exclude);

// Applies stealth mode `enabled` to the protected and styled windows and
// the tray, and stores it as the current mode once every exclusion is in
// place. A failed exclusion puts every window back to the previous
// effective value and leaves the mode as it was. Main thread; the caller
// holds the job lock.
Status apply_stealth(shell::App& app, bool enabled);

// Screenshot holds: windows excluded whatever the mode while a hold lives.
// Each takes the job lock itself.
Result<std::uint64_t> hold_capture_exclusion(shell::App& app);
// A token that is not held touches no window.
Status release_capture_exclusion(shell::App& app, std::uint64_t token);

}  // namespace briva::overlay
