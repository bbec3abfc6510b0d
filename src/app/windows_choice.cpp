/*
 * Picks between native windows and browser tabs, then attaches the matching tray loop to the
 * application. An explicit "browser" is settled first, then the test default, and only then are
 * native windows tried. A failed native start falls back to tabs unless native was asked for by
 * name.
 */
#include "app/windows_choice.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "base/env.hpp"
#include "logging/log.hpp"
#include "platform/desktop_tray.hpp"
#include "platform/services.hpp"

namespace briva::app {

void choose_windows(shell::App& app, bool test_control) {
  // An unset variable and one holding only blanks both become empty text, which means no
  // preference and gives no warning.
  const auto asked = env::trim(env::get("BRIVA_ASSISTANT_WINDOWS").value_or(""));
  if (!asked.empty() && asked != "native" && asked != "browser")
    log::warn(log::kRoot, "windows: BRIVA_ASSISTANT_WINDOWS is neither native nor browser; choosing by the desktop", {{"value", asked}});
  // The line goes to the log and to standard output, where std::endl flushes it at once, so a
  // process reading the output sees the choice before the event loop begins.
  auto say = [](const std::string& line) {
    log::info(log::kRoot, line);
    std::cout << line << std::endl;
  };
  // Without native windows nothing else runs GTK: the tray runs it on a
  // thread of its own.
  auto tabs = [&](const std::string& line) {
    app.use_desktop_tray(platform::make_desktop_tray(app.context().product_name, platform::TrayGtkLoop::OwnThread));
    say(line);
  };
  // Returning the void call ends the function here, so a tabs choice never reaches the native
  // start-up or the second tray set-up below.
  if (asked == "browser") return tabs("windows: browser tabs (BRIVA_ASSISTANT_WINDOWS=browser)");
  if (asked != "native" && test_control)
    return tabs("windows: browser tabs (the test control surface is on; BRIVA_ASSISTANT_WINDOWS=native asks for native windows)");
  platform::NativeWindowsOptions options;
  options.product_name = app.context().product_name;
  options.developer_tools = env::get("BRIVA_ASSISTANT_DEVTOOLS").has_value() && env::switch_on("BRIVA_ASSISTANT_DEVTOOLS");
  // WebDriver drives the pages only in a test that asks for it.
  options.automation = test_control && env::get("BRIVA_ASSISTANT_TEST_AUTOMATION").has_value() &&
                       env::switch_on("BRIVA_ASSISTANT_TEST_AUTOMATION");
  auto native = platform::start_native_windows(options);
  if (!native) {
    // An explicit request is not quietly replaced by tabs: the process ends with 1. Standard
    // output is flushed first because _Exit may drop buffered text.
    if (asked == "native") {
      std::fflush(stdout);
      std::fprintf(stderr, "windows: native windows were asked for (BRIVA_ASSISTANT_WINDOWS=native) but cannot start: %s\n",
                   native.error().c_str());
      std::_Exit(1);
    }
    return tabs("windows: browser tabs (native windows cannot start: " + native.error() + ")");
  }
  if (!native->sandbox_note.empty()) log::warn(log::kRoot, native->sandbox_note);
  say("windows: native desktop windows (" + native->presenter->description() + ")");
  app.use_window_presenter(native->presenter);
  // The tray's GTK work joins the native windows' loop on the main thread.
  app.use_desktop_tray(platform::make_desktop_tray(app.context().product_name, platform::TrayGtkLoop::MainThread));
}


}  // namespace briva::app
