/*
 * Describes the home window and brings it up on request. A second launch enters at
 * single_instance_callback, which queues a job on the shortcut worker; the job looks the window up
 * by its label, builds it if it is missing, then shows it. Failures are logged and go no further.
 */
#include "app/home_window.hpp"

#include "logging/log.hpp"
#include "overlay/stealth.hpp"
#include "settings/ui_locale.hpp"
#include "shortcuts/shortcut_runtime.hpp"

namespace briva::app {

namespace {
constexpr std::string_view kTarget = "briva_assistant_lib";
}

shell::WindowConfig home_window_entry(const shell::App& app) {
  shell::WindowConfig w;
  w.label = "home";
  w.url = "home.html";
  w.title = ui_text(app, app.context().product_name);
  w.width = 1100;
  w.height = 720;
  w.decorations = false;
  // Created hidden; the job's show() call makes it visible, whether the window is new or was there
  // before.
  w.visible = false;
  w.center = true;
  w.content_protected = overlay::current_stealth_mode(app);
  return w;
}

std::string ui_text(const shell::App& app, const std::string& source) { return settings::text_in_stored_locale(app, source); }

void queue_home_window_action(shell::App& app) {
  auto job = [](shell::App& worker_app) {
    auto window = worker_app.get_window("home");
    if (!window) {
      auto created = worker_app.create_window(home_window_entry(worker_app));
      if (!created) {
        log::warn(kTarget, "home window: build failed", {{"error", created.error()}});
        // Without a window there is nothing to show, so the job ends here; a later request tries
        // the build again.
        return;
      }
      window = *created;
    }
    if (auto shown = window->show(); !shown) log::warn(kTarget, "home window: show failed", {{"error", shown.error()}});
  };
  if (auto sent = shortcuts::send_shortcut_command(app, shortcuts::RunOnWorker{job}); !sent)
    log::warn(kTarget, "home window: job enqueue failed", {{"error", sent.error()}});
}

void single_instance_callback(shell::App& app, platform::InstanceHandover handover) {
  // Only the number of arguments is logged, and their contents play no part in what follows.
  log::info(kTarget, "single instance: second launch handed over", {{"args", static_cast<std::uint64_t>(handover.args.size())}});
  queue_home_window_action(app);
}

}  // namespace briva::app
