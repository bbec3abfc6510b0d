/*
 * Answers small housekeeping commands of the windows. Several first compare the caller's label and
 * turn other windows away; then they update shared records, act on the calling window directly,
 * or, for the home toggle and the overlay close, queue a job on the shortcut worker and reply
 * null. Reported phases and pending tray actions live in records of the app with their own
 * mutexes, so a repeated call sees what an earlier one has already used up.
 */
#include "windows/app_commands.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "records/app_state.hpp"
#include "records/shortcut_runtime.hpp"
#include "settings/export_dir.hpp"
#include "windows/window_jobs.hpp"

namespace briva::windows {

namespace {

constexpr std::string_view kTarget = "briva_assistant_lib";
// Also bounds the record of reported phases: report_startup_phase inserts nothing else, so a page
// cannot make it grow past these five.
constexpr std::array<std::string_view, 5> kStartupPhases = {"home_script_loaded", "auth_restored", "login_ready", "home_ready",
                                                            "meeting_ready"};

records::Json null_reply() { return records::Json(nullptr); }

// On a null result `missing` holds the error to return; on success it is left as it was.
std::shared_ptr<shell::Window> calling_window(const records::CommandContext& ctx, Status& missing) {
  auto window = ctx.app->get_window(ctx.window_label);
  if (!window) missing = err("window not found: " + ctx.window_label);
  return window;
}

}  // namespace

records::JsonResult report_startup_phase(records::CommandContext& ctx, const std::string& phase) {
  const bool known = std::find(kStartupPhases.begin(), kStartupPhases.end(), phase) != kStartupPhases.end();
  if (ctx.window_label != "home" || !known) return err("startup phase is not allowed");
  auto clock = ctx.app->try_state<records::StartupClock>();
  bool first = false;
  {
    std::lock_guard lock(clock->mutex);
    // Testing and marking are one step under the lock: when two reports of "home_ready" arrive
    // together, insert succeeds for one of them and just that one is logged.
    first = clock->reported_phases.insert(phase).second;
  }
  if (!first) return null_reply();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clock->start);
  log::info("client_startup", fmt::format("startup_phase phase={} elapsed_ms={}", phase, elapsed.count()));
  return null_reply();
}

records::JsonResult toggle_home_window(records::CommandContext& ctx) {
  if (ctx.window_label == "home") {
    log::warn(kTarget, "toggle_home_window: вызов из home-окна проигнорирован");
    return null_reply();
  }
  // A refused queue is visible in the log alone; the page gets null either way and cannot tell
  // that the toggle will not happen.
  if (auto sent = records::send_shortcut_command(*ctx.app, records::RunOnWorker{toggle_home_job}); !sent)
    log::warn(kTarget, "home toggle could not be queued", {{"error", sent.error()}});
  return null_reply();
}

records::JsonResult close_overlay_window(records::CommandContext& ctx) {
  queue_overlay_close(*ctx.app);
  return null_reply();
}

records::JsonResult take_pending_tray_home_actions(records::CommandContext& ctx, bool settings_available) {
  if (ctx.window_label != "home") return err("home window only");
  auto actions = ctx.app->try_state<records::TrayHomeActions>();
  bool open_settings = false;
  bool exit_blocked = false;
  {
    std::lock_guard lock(actions->mutex);
    // Without a signed-in user the request waits for a later call.
    if (settings_available) open_settings = std::exchange(actions->open_settings, false);
    // Taken whatever `settings_available` says. With both flags set and no settings available,
    // this reply has open_settings false and exit_blocked true, and open_settings stays set for a
    // later call.
    exit_blocked = std::exchange(actions->exit_blocked, false);
  }
  return records::Json{{"open_settings", open_settings}, {"exit_blocked", exit_blocked}};
}

records::JsonResult home_toggle_maximize(records::CommandContext& ctx) {
  Status missing;
  auto window = calling_window(ctx, missing);
  if (!window) return Error{missing.error()};
  // The new state is derived from the window itself, not from a remembered flag, so maximising it
  // by other means does not upset the toggle.
  if (auto done = window->set_maximized(!window->is_maximized()); !done) return Error{done.error()};
  return null_reply();
}

records::JsonResult home_set_resizable(records::CommandContext& ctx, bool resizable) {
  if (ctx.window_label != "home") return err("home window only");
  Status missing;
  auto window = calling_window(ctx, missing);
  if (!window) return Error{missing.error()};
  if (auto done = window->set_resizable(resizable); !done) return Error{done.error()};
  return null_reply();
}

records::JsonResult default_markdown_dir(records::CommandContext& ctx) {
  if (ctx.window_label != "home") return err("unauthorized: home window only");
  const auto& paths = ctx.app->services().paths;
  if (!paths) return err("could not resolve Documents directory");
  auto dir = default_markdown_export_dir(*paths);
  if (!dir) return Error{dir.error()};
  return records::Json(settings::path_to_display_string(*dir));
}

Result<std::filesystem::path> default_markdown_export_dir(const platform::Paths& paths) {
  // With no Documents folder known and the home folder at /home/u, the result is
  // /home/u/Documents/Brivaneth.
  if (auto documents = paths.documents_dir()) return *documents / "Brivaneth";
  if (auto home = paths.home_dir()) return *home / "Documents" / "Brivaneth";
  return err("could not resolve Documents directory");
}

}  // namespace briva::windows
