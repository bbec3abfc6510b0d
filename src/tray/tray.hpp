#pragma once
// The tray icon "briva-tray": its menu (Open, Start meeting or Return to
// meeting, Settings, a separator, Exit) in the user's language, the
// recording indicator in the icon and tooltip (and the brand icon of every
// window), and what each menu item and a left click do. Without the icon
// or TrayMenuHandles every tray operation quietly does nothing.
#include <memory>
#include <string>

#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"

namespace briva::tray {

// The menu and its five items, managed once the icon is built. The return
// item exists from the start; it is in the menu only while a meeting is
// returnable, always at index 1 in place of the start item.
struct TrayMenuHandles {
  std::shared_ptr<shell::Menu> menu;
  std::shared_ptr<shell::MenuItem> open;
  std::shared_ptr<shell::MenuItem> start;
  std::shared_ptr<shell::MenuItem> return_to_meeting;
  std::shared_ptr<shell::MenuItem> settings;
  std::shared_ptr<shell::MenuItem> quit;
};

// Builds the icon and its menu on the main thread (the setup step), manages
// TrayMenuHandles and the TrayRefreshHooks of the window code, and makes the
// icon visible exactly when stealth mode is off. A failure is logged and
// setup goes on without a tray.
void build_tray(shell::App& app, bool stealth);

// Gives every window the brand icon for its theme, and the tray its icon and
// tooltip for (dark, recording). Any thread; the work is done on the main
// thread and waited for.
void set_recording_indicator(shell::App& app, bool dark, bool recording);

// Hands update_tray_menu to the main thread and returns at once.
void queue_tray_menu_update(shell::App& app);
// Main thread: relabels all five items in the stored language and puts the
// wanted meeting item at index 1 (a failed swap leaves the menu as it was).
void update_tray_menu(shell::App& app);

// Whether the tray offers "Return to meeting": not while a start is pending;
// with no bound meeting while capture runs; with one once the overlay was
// revealed for it. False without AppState.
bool tray_meeting_active(const shell::App& app);

// The handlers the icon calls (on the main thread).
void handle_tray_menu_event(shell::App& app, const std::string& item_id);
void handle_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);

// Reveals the overlay for the current meeting, or shows the home window when
// there is none to return to, no overlay, or the reveal fails.
shell::Task<void> return_to_meeting_from_tray(std::shared_ptr<shell::App> app);

}  // namespace briva::tray
