/*
 * Creates the tray icon, gives it a translated menu and tooltip, and stores its handle as managed
 * state. The menu ids are fixed strings, so only the visible labels change with the language.
 */
#include "app/tray.hpp"

#include "app/home_window.hpp"
#include "logging/log.hpp"
#include "overlay/stealth.hpp"

namespace briva::app {

void build_tray(shell::App& app, bool stealth) {
  auto icon = app.create_tray(std::string(overlay::kTrayIconId));
  if (!icon) {
    // Returning here leaves TrayMenuHandles unregistered, so code that looks it up must cope with
    // finding none.
    log::warn(log::kRoot, "tray: build failed (non-fatal)", {{"error", "tray icon unavailable"}});
    return;
  }
  icon->set_menu({{"tray_open", ui_text(app, "Открыть")},
                  {"tray_start_meeting", ui_text(app, "Начать встречу")},
                  {"tray_settings", ui_text(app, "Настройки")},
                  {"tray_quit", ui_text(app, "Выход")}});
  icon->set_tooltip(ui_text(app, app.context().product_name));
  // The managed state shares ownership of the icon, which therefore outlives this function.
  app.manage(std::make_shared<TrayMenuHandles>(TrayMenuHandles{icon}));
  // Visibility is set on the main thread; setup runs there, so this is inline.
  (void)app.run_on_main_thread([icon, stealth] { icon->set_visible(!stealth); });
}

}  // namespace briva::app
