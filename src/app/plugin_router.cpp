/*
 * Takes a page's plugin command, decides whether the calling window may use it and sends back the
 * answer through the reply callback. route_plugin_command first serves two commands that need no
 * grant, then checks the permission, then prefers a registered handler to the built-in ones.
 * Window commands run on the main thread, while opening addresses and probing the backend go to
 * the blocking executor; the other built-in commands are answered on the caller's thread. The
 * handler map is shared between threads and is guarded by its own mutex.
 */
#include "app/plugin_router.hpp"

#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>

#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <re2/re2.h>

#include "account/backend_config.hpp"
#include "config/app_context.hpp"
#include "config/capabilities.hpp"
#include "logging/log.hpp"
#include "net/http_client.hpp"
#include "platform/services.hpp"
#include "records/app_state.hpp"
#include "tray/tray_exit.hpp"
#include "update/update_gate.hpp"

namespace briva::app {

namespace {

using Json = shell::Json;
constexpr std::string_view kTarget = "briva_assistant_lib::plugins";
constexpr std::string_view kPlatformFactsCommand = "plugin:app|platform_facts";
constexpr std::string_view kBackendStatusCommand = "plugin:app|backend_status";
constexpr std::chrono::seconds kBackendStatusLimit{5};

// A function-local static is built on first use and in a thread-safe way, so handlers can be
// registered before main without depending on the order of static initialisation.
std::mutex& handlers_mutex() {
  static std::mutex m;
  return m;
}
// Hold handlers_mutex() while using the returned map.
std::map<std::string, PluginHandler>& handlers() {
  static std::map<std::string, PluginHandler> h;
  return h;
}

// A payload that is not an object, a missing key and an explicit null all come back as JSON null,
// so callers just test the type they need. The result refers into the payload or to the static
// null, so the payload must outlive it.
const Json& arg(const Json& payload, const char* key) {
  static const Json null_value = nullptr;
  if (!payload.is_object()) return null_value;
  auto it = payload.find(key);
  return it == payload.end() ? null_value : *it;
}

// A size or position as {"x","y"} (physical) or tagged {"Physical":{…}} /
// {"Logical":{…}}; logical values are CSS pixels, scaled by the window's monitor.
struct Untagged {
  // Refers into the command's payload and must not outlive it.
  const Json& value;
  double scale = 1.0;
};
// {"Logical":{"x":100,"y":50}} in a window with scale factor 1.5 yields the inner object and 1.5,
// which set_position turns into 150 and 75. Physical and untagged values keep the scale 1.0. If
// both tags are present, Physical wins.
Untagged untag(const Json& value, const shell::Window& window) {
  if (value.is_object()) {
    if (auto it = value.find("Physical"); it != value.end()) return {*it};
    if (auto it = value.find("Logical"); it != value.end()) return {*it, window.scale_factor()};
  }
  return {value};
}

// The shell's monitor record as the window interface gives it to pages.
Json monitor_json(const shell::Monitor& monitor) {
  auto rect = [](const shell::PhysicalRect& r) {
    return Json{{"position", {{"x", r.x}, {"y", r.y}}}, {"size", {{"width", r.width}, {"height", r.height}}}};
  };
  // The bounds are spread over the top-level "position" and "size", while the work area stays one
  // nested object with the same two keys.
  const auto bounds = rect(monitor.bounds);
  return Json{{"name", monitor.name},
              {"position", bounds["position"]},
              {"size", bounds["size"]},
              {"workArea", rect(monitor.work_area)},
              {"scaleFactor", monitor.scale_factor}};
}

// A window without a monitor is a normal answer, null, and not an error.
Json optional_monitor_json(const std::optional<shell::Monitor>& monitor) { return monitor ? monitor_json(*monitor) : Json(nullptr); }

// Runs on the main thread with the label of the window that asked. Commands that change something
// answer null on success, through done; the queries answer with a value.
Result<Json> window_command(shell::App& app, const std::string& label, const std::string& command, const Json& payload) {
  auto window = app.get_window(label);
  if (!window) return err(fmt::format("window not found: {}", label));
  auto done = [](Status s) -> Result<Json> {
    if (!s) return err(s.error());
    return Json(nullptr);
  };
  // Taken once before the command runs, so the state queries below report the window as it was at
  // this moment.
  const auto snapshot = window->snapshot();
  // Native windows: the window manager moves the window while the button is held.
  if (command == "start_dragging") return done(app.drag_window(label));
  if (command == "current_monitor") return optional_monitor_json(window->current_monitor());
  if (command == "primary_monitor") return optional_monitor_json(window->primary_monitor());
  if (command == "available_monitors") {
    auto monitors = Json::array();
    for (const auto& monitor : window->available_monitors()) monitors.push_back(monitor_json(monitor));
    return monitors;
  }
  if (command == "close") return done(window->close());
  if (command == "minimize") return done(window->minimize());
  if (command == "maximize") return done(window->set_maximized(true));
  if (command == "unmaximize") return done(window->set_maximized(false));
  // The new state is the opposite of the snapshot's: a maximized window is restored, any other is
  // maximized.
  if (command == "internal_toggle_maximize") return done(window->set_maximized(!snapshot.maximized));
  if (command == "set_always_on_top") {
    const auto& value = arg(payload, "value");
    if (!value.is_boolean()) return err("set_always_on_top expects a boolean value");
    return done(window->set_always_on_top(value.get<bool>()));
  }
  if (command == "set_position") {
    const auto [value, scale] = untag(arg(payload, "value"), *window);
    // The order of the tests matters: operator[] on a const JSON object is undefined for a missing
    // key, so contains() has to come first, and get<double>() would throw on a value that is not a
    // number.
    if (!value.is_object() || !value.contains("x") || !value.contains("y") || !value["x"].is_number() || !value["y"].is_number())
      return err("set_position expects a position");
    // lround rounds halves away from zero: 101 at scale 1.5 is 151.5 and becomes 152. Negative
    // coordinates are accepted, since a monitor can lie to the left of or above the primary one.
    return done(window->set_position({static_cast<std::int32_t>(std::lround(value["x"].get<double>() * scale)),
                                      static_cast<std::int32_t>(std::lround(value["y"].get<double>() * scale))}));
  }
  if (command == "set_size") {
    const auto [value, scale] = untag(arg(payload, "value"), *window);
    // Negative sizes are refused here because the result is cast to an unsigned type, where -1
    // would turn into a huge width.
    if (!value.is_object() || !value.contains("width") || !value.contains("height") || !value["width"].is_number() ||
        !value["height"].is_number() || value["width"].get<double>() < 0 || value["height"].get<double>() < 0)
      return err("set_size expects a size");
    return done(window->set_size({static_cast<std::uint32_t>(std::lround(value["width"].get<double>() * scale)),
                                  static_cast<std::uint32_t>(std::lround(value["height"].get<double>() * scale))}));
  }
  if (command == "is_visible") return Json(snapshot.visible);
  if (command == "is_focused") return Json(snapshot.focused);
  if (command == "is_minimized") return Json(snapshot.minimized);
  if (command == "is_maximized") return Json(snapshot.maximized);
  if (command == "is_always_on_top") return Json(snapshot.always_on_top);
  if (command == "title") return Json(snapshot.title);
  if (command == "scale_factor") return Json(window->scale_factor());
  // Outer and inner give the same values, for the position here and for the size below.
  if (command == "outer_position" || command == "inner_position") return Json{{"x", snapshot.position.x}, {"y", snapshot.position.y}};
  if (command == "outer_size" || command == "inner_size") return Json{{"width", snapshot.size.width}, {"height", snapshot.size.height}};
  // This answer and the next are fixed and do not look at the window.
  if (command == "is_enabled" || command == "is_closable" || command == "is_minimizable") return Json(true);
  if (command == "is_fullscreen" || command == "is_decorated" || command == "is_maximizable" || command == "is_resizable") return Json(false);
  return err(fmt::format("window command {} is not supported by this shell", command));
}

Result<Json> shell_open(shell::App& app, const Json& payload) {
  const auto& path = arg(payload, "path");
  if (!path.is_string()) return err("open expects a path");
  const auto& with = arg(payload, "with");
  // Anything but null is refused, even an empty string.
  if (!with.is_null()) return err("opening with a named program is not allowed");
  // Compiled on the first call and then shared by the executor's threads, as RE2 allows concurrent
  // matching. A pattern that failed to compile would match nothing, so every address would be
  // refused.
  static const RE2 pattern(config::shell_open_pattern());
  const auto url = path.get<std::string>();
  // FullMatch needs the whole address to fit the pattern; a partial match would let through an
  // address that merely contains an allowed one.
  if (!RE2::FullMatch(url, pattern)) return err("url not allowed by the open scope");
  auto opened = app.open_url(url);
  if (!opened) return err(opened.error());
  return Json(nullptr);
}

Result<Json> opener_command(shell::App& app, const std::string& command, const Json& payload) {
  if (command == "open_url") {
    const auto& url = arg(payload, "url");
    if (!url.is_string()) return err("open_url expects a url");
    // The opener has a scope test of its own, separate from the pattern used by shell_open.
    if (!config::opener_url_in_scope(url.get<std::string>())) return err("url not allowed by the opener scope");
    auto opened = app.open_url(url.get<std::string>());
    if (!opened) return err(opened.error());
    return Json(nullptr);
  }
  if (command == "reveal_item_in_dir") {
    // Opens the folder that holds an existing file; nothing else is opened.
    const auto& path = arg(payload, "path");
    if (!path.is_string()) return err("reveal_item_in_dir expects a path");
    const std::filesystem::path item(path.get<std::string>());
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined counts as missing instead of
    // throwing.
    if (!item.is_absolute() || !std::filesystem::exists(item, ec)) return err("reveal_item_in_dir: no such file");
    // For /a/b/c.txt this opens /a/b.
    auto opened = app.open_url(item.parent_path().string());
    if (!opened) return err(opened.error());
    return Json(nullptr);
  }
  return err(fmt::format("opener command {} is not supported by this shell", command));
}

Result<Json> process_command(shell::App& app, const std::string& command, const Json& payload) {
  // Tested before the command is looked at, so exit and restart obey the same conditions.
  if (auto allowed = check_process_exit_allowed(app); !allowed) return err(allowed.error());
  if (command == "exit") {
    const auto& code = arg(payload, "code");
    // A missing code, or one that is not an integer such as "1" or 1.5, exits with 0.
    app.exit(code.is_number_integer() ? code.get<int>() : 0);
    return Json(nullptr);
  }
  app.restart();
  return Json(nullptr);
}

Result<Json> app_command(shell::App& app, const std::string& command) {
  const auto& ctx = app.context();
  if (command == "version") return Json(ctx.version);
  if (command == "name") return Json(ctx.product_name);
  if (command == "identifier") return Json(ctx.identifier);
  if (command == "tauri_version") return Json("loopback-web-shell");
  if (command == "supports_multiple_windows") return Json(true);
  if (command == "bundle_type") return Json(nullptr);
  return err(fmt::format("app command {} is not supported by this shell", command));
}

Result<Json> autostart_command(shell::App& app, const std::string& command) {
  auto autostart = app.services().autostart;
  // Without the service even is_enabled fails, so a page can tell "unavailable" from "off".
  if (!autostart) return err("autostart is unavailable");
  if (command == "is_enabled") {
    auto enabled = autostart->is_enabled();
    if (!enabled) return err(enabled.error());
    return Json(*enabled);
  }
  auto changed = command == "enable" ? autostart->enable() : autostart->disable();
  if (!changed) return err(changed.error());
  return Json(nullptr);
}

}  // namespace

// A second registration for the same plugin replaces the first. A name such as "window" also
// overrides the built-in commands, but the permission check still comes before it.
void register_plugin_handler(const std::string& plugin, PluginHandler handler) {
  std::lock_guard lock(handlers_mutex());
  handlers()[plugin] = std::move(handler);
}

// The tests run from specific to general, so the refusal can name its cause: an update, a meeting,
// an unfinished save. Success changes state, so call this only when an exit or restart follows at
// once.
Status check_process_exit_allowed(shell::App& app) {
  auto gate = app.try_state<update::UpdateGate>();
  if (gate) {
    // Held for this one test and released before the later ones.
    std::lock_guard lock(gate->mutex);
    if (gate->installing) return err("Установка обновления уже выполняется");
  }
  if (auto state = app.try_state<records::AppState>()) {
    // The application state stays locked while its flags are read together, and is released at the
    // end of this block, before the idle test below.
    auto inner = state->lock();
    if (inner->capture_status.running || inner->capture_busy || inner->current_meeting_id || inner->pending_start ||
        inner->finish_in_progress)
      return err(std::string(tray::kMeetingNotFinished));
  }
  if (!update::recovery_sessions_idle(app)) return err(std::string(tray::kLocalSaveNotFinished));
  // The tray exit's own test (a draining finish, a held capture guard, the
  // journals); passing it closes the gate for good, so nothing starts
  // between the test and the exit.
  if (!gate || !update::try_begin_shutdown(*gate, [&app] { return tray::program_idle_for_exit(app); }))
    return err(std::string(tray::kMeetingNotFinished));
  return {};
}

void route_plugin_command(shell::App& app, shell::InvokeRequest request, shell::InvokeReply reply) {
  // The shell's own facts about itself, which every page reads at start in
  // place of sniffing the user agent; like the channel-data fetch it is not
  // a plugin grant.
  if (request.command == kPlatformFactsCommand) {
    const auto system = platform::system_info();
    // No window can be kept out of a capture here, nor a browser tab off the taskbar,
    // and pages learn whether the program opens addresses or only prints
    // them, so they can say where to look.
    reply(Json{{"os", system.os},
               {"native_geometry", true},
               {"opens_browser", app.opens_pages() && !app.test_control_enabled()},
               {"hides_from_capture", false},
               {"hides_from_taskbar", app.native_windows()}});
    return;
  }
  // Whether the backend answers at all, so the sign-in screen can say it
  // cannot be reached instead of waiting for a browser that never returns.
  if (request.command == kBackendStatusCommand) {
    // The request can take up to the five-second limit, so it leaves the caller's thread. A failed
    // call is reported as reachable false along with the address that was tried, not as an error.
    boost::asio::post(app.blocking_executor(), [reply = std::move(reply)] {
      const auto base = account::backend_base_url();
      const auto head = net::get_response_head(account::backend_url(base, "/health"), kBackendStatusLimit);
      reply(Json{{"url", base}, {"reachable", static_cast<bool>(head)}});
    });
    return;
  }
  // Comes before the handler lookup, so registering a handler does not grant its commands to a
  // window.
  if (!config::plugin_command_permitted(request.command, request.window_label)) {
    reply(err(config::acl_refusal(request.command)));
    return;
  }
  // "plugin:<plugin>|<command>"
  const auto bar = request.command.find('|');
  // The 7 is the length of "plugin:". For "plugin:window|close" the bar is at 13, so the plugin is
  // the 6 characters "window" and the command is "close".
  const std::string plugin = request.command.substr(7, bar - 7);
  const std::string command = request.command.substr(bar + 1);
  // The handler is copied under the lock and called after it is released, so a slow handler does
  // not hold up other commands and a handler may itself register another.
  PluginHandler custom;
  {
    std::lock_guard lock(handlers_mutex());
    if (auto it = handlers().find(plugin); it != handlers().end()) custom = it->second;
  }
  if (custom) {
    custom(app, std::move(request), std::move(reply));
    return;
  }
  // The jobs below capture this by value, which copies the JSON, since the request is gone by the
  // time they run. The references from arg and untag then point into the job's own copy.
  const auto& payload = request.payload;
  if (plugin == "window") {
    // A page controls its own window only.
    auto job = [&app, label = request.window_label, command, payload, reply]() { reply(window_command(app, label, command, payload)); };
    (void)app.run_on_main_thread(std::move(job));
    return;
  }
  if (plugin == "shell" || plugin == "opener") {
    // The opener answers within a few seconds; the caller's thread serves pages.
    auto job = [&app, plugin, command, payload, reply] {
      reply(plugin == "shell" ? shell_open(app, payload) : opener_command(app, command, payload));
    };
    boost::asio::post(app.blocking_executor(), std::move(job));
    return;
  }
  // These three reply before this function returns.
  if (plugin == "process") return reply(process_command(app, command, payload));
  if (plugin == "app") return reply(app_command(app, command));
  if (plugin == "autostart") return reply(autostart_command(app, command));
  // Reached by a command that was permitted but whose plugin has neither a registered nor a
  // built-in handler.
  log::debug(kTarget, "plugins: command without a handler", {{"command", request.command}});
  reply(err(fmt::format("plugin command {} is not available in this build", request.command)));
}

}  // namespace briva::app
