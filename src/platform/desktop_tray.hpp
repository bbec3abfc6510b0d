#pragma once
// The desktop's notification area. It shows a tray icon model there, keeps
// it in step with the model's changes (hidden while the model is) and hands
// the desktop's menu choices back to the model, whose handlers take them to
// the main thread. Where the desktop has no notification area (no display,
// no session bus, no StatusNotifierItem host) the model stays unseen, one
// console line says so, and the program goes on.
#include <memory>
#include <string>

#include "platform/shell/tray.hpp"

namespace briva::platform {

class DesktopTray {
 public:
  virtual ~DesktopTray() = default;
  // Any thread; returns at once, the desktop is reached on GTK's thread.
  // One icon at a time: a later call takes the place of the earlier one.
  virtual void show(std::shared_ptr<shell::TrayIcon> icon) = 0;
};

// Where GTK's loop runs for the tray.
enum class TrayGtkLoop {
  // The native windows run GTK's loop on the main thread: the tray's GTK
  // work is queued to it.
  MainThread,
  // Nothing else uses GTK: the tray opens the display itself, on a thread
  // of its own ("tray-gtk", one per process) running GLib's default loop.
  OwnThread,
};

// The tray icon through libayatana-appindicator (a StatusNotifierItem on
// the session bus, its menu exported over com.canonical.dbusmenu). `title`
// names the program to the desktop.
std::shared_ptr<DesktopTray> make_desktop_tray(std::string title, TrayGtkLoop loop);

}  // namespace briva::platform
