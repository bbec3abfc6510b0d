/*
 * Ends the main loop with code 0 after hiding the tray icon, if there is one to hide.
 */
#include "app/tray_quit.hpp"

#include "logging/log.hpp"
#include "overlay/stealth.hpp"

namespace briva::app {

void request_tray_quit(shell::App& app) {
  log::info(log::kRoot, "tray: quit requested");
  if (auto icon = app.tray(std::string(overlay::kTrayIconId))) icon->set_visible(false);
  app.exit(0);
}

}  // namespace briva::app
