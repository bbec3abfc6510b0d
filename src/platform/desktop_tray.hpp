#pragma once
// The desktop's notification area. It shows a tray icon model there, keeps
// it in step with the model's changes (hidden while the model is) and hands
// the desktop's clicks and menu choices back to the model, whose handlers
// take them to the main thread. Where the desktop has no notification area
// the model stays unseen and the program goes on.
#include <memory>
#include <string>

#include "platform/shell/tray.hpp"

namespace briva::platform {

class DesktopTray {
 public:
  virtual ~DesktopTray() = default;
  // Any thread; returns at once, the desktop is reached in the background.
  // One icon at a time: a later call takes the place of the earlier one.
  virtual void show(std::shared_ptr<shell::TrayIcon> icon) = 0;
};

// The StatusNotifierItem icon on the session bus. `title` names the program
// to the desktop.
std::shared_ptr<DesktopTray> make_desktop_tray(std::string title);

}  // namespace briva::platform
