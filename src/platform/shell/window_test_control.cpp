/*
 * Lets tests steer the shell through JSON requests and read its state back. A POST is routed by
 * path to a handler that checks the body, then drives the app's monitors, focus tracker, windows,
 * screen or native drag. Handlers answer with an ok object, the drag state, or an error text. Two
 * further functions gather the state of these parts into JSON for reporting.
 */
#include "platform/shell/window_test_control.hpp"

#include "platform/shell/app.hpp"

namespace briva::shell {

namespace {

// Converts between the two JSON types by writing the value out as text and parsing it again.
Json ordered(const nlohmann::json& value) { return Json::parse(value.dump()); }

// Has three outcomes: a missing or null key succeeds with an empty optional, a text succeeds with
// that text, and another type is an error. Callers therefore test the outer Result first and pass
// the inner optional on, empty or not.
Result<std::optional<std::string>> optional_text(const Json& body, const char* key) {
  if (!body.contains(key) || body[key].is_null()) return std::optional<std::string>();
  if (!body[key].is_string()) return err(std::string(key) + " must be a text or null");
  return std::optional<std::string>(body[key].get<std::string>());
}

Result<Json> set_monitors(App& app, const Json& body) {
  // The failure setting can be sent alone, which ends the request here, or together with a monitor
  // list, which is then handled below.
  if (body.contains("fail_enumeration")) {
    auto failure = optional_text(body, "fail_enumeration");
    if (!failure) return err(failure.error());
    app.monitors().fail_enumeration(*failure);
    if (!body.contains("monitors")) return Json{{"ok", true}};
  }
  if (!body.contains("monitors") || !body["monitors"].is_array()) return err("monitors must be an array");
  // The list is built completely before the app sees it, so one malformed entry leaves the current
  // monitors in place.
  std::vector<Monitor> monitors;
  for (const auto& entry : body["monitors"]) {
    auto monitor = monitor_from_json(nlohmann::json::parse(entry.dump()));
    if (!monitor) return err(monitor.error());
    monitors.push_back(std::move(*monitor));
  }
  // Without the key the first monitor is primary; an explicit null means that there is none.
  std::optional<std::size_t> primary = std::size_t{0};
  if (body.contains("primary")) {
    if (body["primary"].is_null()) primary.reset();
    else if (body["primary"].is_number_unsigned()) primary = body["primary"].get<std::size_t>();
    else return err("primary must be an index or null");
  }
  app.set_monitors(std::move(monitors), primary);
  return Json{{"ok", true}};
}

// Both texts are read before either is applied, so a wrong type in one changes neither. Each
// request sets both: a body with only fail_install passes an empty optional for the removal.
Result<Json> set_activation_guard(App& app, const Json& body) {
  auto install = optional_text(body, "fail_install");
  if (!install) return err(install.error());
  auto removal = optional_text(body, "fail_removal");
  if (!removal) return err(removal.error());
  app.focus().fail_activation_block_install(*install);
  app.focus().fail_activation_block_removal(*removal);
  return Json{{"ok", true}};
}

// Without an error text the operation reports success but does nothing. For example, op "Hide"
// with times 2 and no error makes the next two hide calls succeed while the window stays as it
// was. A missing times counts as 1, and a negative one lasts for every call.
Result<Json> inject_window_fault(Window& window, const Json& fault) {
  if (!fault.is_object() || !fault.contains("op") || !fault["op"].is_string()) return err("fault.op must be a window operation");
  auto op = window_op_from_name(fault["op"].get<std::string>());
  if (!op) return err("unknown window operation");
  auto error = optional_text(fault, "error");
  if (!error) return err(error.error());
  if (fault.contains("times") && !fault["times"].is_number_integer()) return err("fault.times must be an integer");
  window.inject_fault(*op, *error, fault.value("times", 1));
  return Json{{"ok", true}};
}

Result<Json> select_screen(App& app, const Json& body) {
  if (body.contains("source")) {
    const auto source = body["source"].is_string() ? body["source"].get<std::string>() : std::string();
    if (source != "simulated" && source != "native") return err("source must be simulated or native");
    app.use_simulated_screen(source == "simulated");
  }
  // Comes after the source switch, so a single request can select the simulated screen and then
  // script its capture failure. With the native screen there is no simulated object to script,
  // hence the error.
  if (body.contains("fail_capture")) {
    auto failure = optional_text(body, "fail_capture");
    if (!failure) return err(failure.error());
    auto screen = app.simulated_screen();
    if (!screen) return err("the simulated screen is not selected");
    screen->fail_capture(*failure);
  }
  return Json{{"ok", true}};
}

Result<Json> window_action(App& app, const Json& body) {
  if (!body.contains("label") || !body["label"].is_string()) return err("label must be a window label");
  auto window = app.get_window(body["label"].get<std::string>());
  if (!window) return err("no such window");
  // A fault takes precedence: the request ends here and an action in the same body is not run.
  if (body.contains("fault")) return inject_window_fault(*window, body["fault"]);
  const auto action = body.value("action", std::string());
  Status done;
  // Each branch either assigns the outcome or returns, so the check after the chain sees the
  // result of the chosen call. For "theme", any text but "dark", or no theme key, selects Light.
  if (action == "show") done = window->show();
  else if (action == "hide") done = window->hide();
  else if (action == "minimize") done = window->minimize();
  else if (action == "unminimize") done = window->unminimize();
  else if (action == "maximize") done = window->set_maximized(true);
  else if (action == "unmaximize") done = window->set_maximized(false);
  else if (action == "theme") done = window->set_theme(body.value("theme", std::string()) == "dark" ? Theme::Dark : Theme::Light);
  else return err("unknown window action");
  if (!done) return err(done.error());
  return Json{{"ok", true}};
}

// The next native drag: a cursor path (the primary button goes down at its
// first point) and optionally swapped mouse buttons.
Result<Json> script_drag(App& app, const Json& body) {
  auto& drag = app.native_drag();
  if (body.contains("swapped")) {
    if (!body["swapped"].is_boolean()) return err("swapped must be a boolean");
    drag.set_swapped(body["swapped"].get<bool>());
  }
  // The path is required in every request, including one that sets swapped.
  if (!body.contains("path") || !body["path"].is_array()) return err("path must be a list of points");
  // Points are collected first and handed over together, so a bad point means no part of the new
  // path is scripted.
  std::vector<DragStep> path;
  for (const auto& point : body["path"]) {
    if (!point.is_object() || !point.contains("x") || !point.contains("y") || !point["x"].is_number_integer() ||
        !point["y"].is_number_integer())
      return err("each point must have whole x and y");
    // The trailing empty braces leave the rest of the step at its defaults; a request supplies
    // only the position.
    path.push_back({{point["x"].get<std::int32_t>(), point["y"].get<std::int32_t>()}, {}});
  }
  drag.script_path(std::move(path));
  return drag.snapshot();
}

}  // namespace

// The frame is null when the app has no simulated screen, so a reader must expect null as well as
// a frame.
Json screen_state(const App& app) {
  auto simulated = app.simulated_screen();
  return Json{{"source", app.simulated_screen_selected() ? "simulated" : "native"}, {"last_frame", simulated ? ordered(simulated->last_frame()) : Json(nullptr)}};
}

// Each part is fetched by its own call with no common lock here, so a change on another thread can
// fall between two of them.
Json window_model_state(const App& app) {
  return Json{{"z_order", app.window_stack().order()},
              {"focus_history", app.focus_tracker().history()},
              {"activation_guard", ordered(app.focus_tracker().snapshot())},
              {"desk", ordered(app.monitor_layout().snapshot())},
              {"screen", screen_state(app)},
              {"native_drag", app.native_drag().snapshot()}};
}

// An empty optional means the request is not one of these controls, which differs from a handler's
// error: that one is a recognised request that failed. A GET on "/monitors" gives the empty
// optional, while a POST there without a monitor list or failure setting gives an error.
std::optional<Result<Json>> window_test_control(App& app, const std::string& method, const std::string& path, const Json& body) {
  if (method != "POST") return std::nullopt;
  if (path == "/monitors") return set_monitors(app, body);
  if (path == "/activation-guard") return set_activation_guard(app, body);
  if (path == "/window") return window_action(app, body);
  if (path == "/drag") return script_drag(app, body);
  if (path == "/screen") return select_screen(app, body);
  return std::nullopt;
}

}  // namespace briva::shell
