/*
 * Describes the home window and brings it back on request. A second launch queues
 * ensure_home_window, which clears what was remembered about hidden windows, reveals or builds the
 * window, reapplies protection, corrects the layering and then asks for the focus. Failed steps
 * are logged and the following ones still run; only a failed build or a window that has vanished
 * ends the sequence early.
 */
#include "windows/home_window.hpp"

#include "logging/log.hpp"
#include "overlay/overlay_motion.hpp"
#include "overlay/window_layering.hpp"
#include "overlay/window_visibility.hpp"
#include "records/shortcut_runtime.hpp"
#include "settings/ui_locale.hpp"
#include "windows/window_jobs.hpp"

namespace briva::windows {

namespace {
constexpr std::string_view kHomeWindowTarget = "briva_assistant_lib";
}

shell::WindowConfig home_window_entry(const shell::App& app) {
  shell::WindowConfig w;
  w.label = "home";
  w.url = "home.html";
  w.title = ui_text(app, app.context().product_name);
  w.width = 1100;
  w.height = 720;
  w.center = true;
  w.visible = true;
  w.focus = false;
  w.resizable = true;
  w.maximizable = true;
  w.decorations = false;
  w.transparent = false;
  w.always_on_top = false;
  // Protected before the stealth mode is applied, so no frame is ever captured.
  w.content_protected = true;
  return w;
}

void ensure_home_window(shell::App& app) {
  resync_shortcuts(app);

  // post_window_update calls this function when the window is missing, so it is used here only for
  // an existing one; otherwise the two could keep calling each other.
  if (app.get_window("home")) {
    if (auto revealed = post_window_update(app, true); !revealed)
      log::warn(kHomeWindowTarget, "home recovery failed", {{"error", revealed.error()}});
  } else {
    // Its creation shows it, unfocused.
    auto built = run_main_thread_job<std::shared_ptr<shell::Window>>(
        app, [&app]() -> Result<std::shared_ptr<shell::Window>> { return app.create_window(home_window_entry(app)); },
        kWindowJobDisconnected);
    if (!built) {
      log::error(kHomeWindowTarget, "home window build failed", {{"error", built.error()}});
      return;
    }
  }

  if (auto applied = post_protection_update(app); !applied)
    log::warn(kHomeWindowTarget, "ensure_home_window: apply_stealth failed (non-fatal)", {{"error", applied.error()}});

  // Looked up again because the window may have been closed while the jobs above ran.
  auto home = app.get_window("home");
  if (!home) return;
  if (auto layered = overlay::apply_native_layering(app); !layered)
    log::warn(kHomeWindowTarget, "ensure_home_window: native layering failed", {{"error", layered.error()}});
  if (auto focused = home->set_focus(); !focused)
    log::warn(kHomeWindowTarget, "ensure_home_window: focus home failed", {{"error", focused.error()}});

  // A theme that cannot be read counts as light for the indicator.
  auto theme = home->theme();
  refresh_recording_indicator(app, theme && *theme == shell::Theme::Dark);
}

void queue_home_window_action(shell::App& app) {
  if (auto sent = records::send_shortcut_command(app, records::RunOnWorker{ensure_home_window}); !sent)
    log::error(kHomeWindowTarget, "home recovery could not be queued", {{"error", sent.error()}});
}

std::string single_instance_callback(shell::App& app, platform::InstanceHandover) {
  // The user looks for the program: its home page is printed and opened
  // again even when a page of it is still connected somewhere.
  auto url = app.present_window_again("home");
  // Not awaited, so the second launch gets its line without waiting for the window to be shown.
  queue_home_window_action(app);
  // Without a URL the whole line is left empty, rather than a bare "window home: ".
  return url.empty() ? std::string() : "window home: " + url;
}

void resync_shortcuts(shell::App& app) {
  if (auto visibility = app.try_state<overlay::VisibilityRuntime>()) {
    visibility->hidden_by_toggle = false;
    std::lock_guard lock(visibility->mutex);
    visibility->snapshot.reset();
  }
  // Motion posted earlier carries the old generation number and is outdated by this bump. The sync
  // is requested last, once the remembered visibility is cleared.
  overlay::bump_overlay_motion_generation(app);
  records::request_shortcut_sync(app);
}

std::string ui_text(const shell::App& app, const std::string& source) { return settings::text_in_stored_locale(app, source); }

}  // namespace briva::windows
