#pragma once
// The tray icon "briva-tray" and its menu.
#include <memory>

#include "platform/shell/app.hpp"

namespace briva::app {

struct TrayMenuHandles {
  std::shared_ptr<shell::TrayIcon> icon;
};

// Builds the icon and its menu and registers TrayMenuHandles; visible
// exactly when stealth mode is off. A failure is logged and setup goes on.
void build_tray(shell::App& app, bool stealth);

}  // namespace briva::app
