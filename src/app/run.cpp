/*
 * Brings the process up in a fixed order and ends it without returning: logging first, then the
 * shell builder with its plugins and callbacks, the configuration context, the built application
 * and its event loop. The log channel is split, its receiver going to the sink and its sender to a
 * layer of the logger. Options read from the environment decide whether the test control surface
 * is on, and that one answer later shapes both the platform services and the choice of windows.
 * Start-up failures here end the process instead of coming back to the caller.
 */
#include "app/run.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "account/backend_config.hpp"
#include "app/fatal.hpp"
#include "app/log_sink.hpp"
#include "app/plugin_router.hpp"
#include "app/setup.hpp"
#include "base/env.hpp"
#include "commands/command_table.hpp"
#include "config/app_context.hpp"
#include "config/page_server.hpp"
#include "logging/log.hpp"
#include "meeting/meeting_prompt.hpp"
#include "platform/native_log_bridge.hpp"
#include "platform/services.hpp"
#include "platform/shell/event_plugin.hpp"
#include "records/app_state.hpp"
#include "records/shortcut_runtime.hpp"
#include "shortcuts/shortcut_worker.hpp"
#include "windows/home_window.hpp"
#include "windows/window_jobs.hpp"

namespace briva::app {

namespace {

// An unset BRIVA_ASSISTANT_NO_OPEN leaves windows and pages opening, whatever switch_on reports
// for a missing variable; only a value that is present and on suppresses them.
shell::ShellOptions shell_options_from_env() {
  shell::ShellOptions options;
  options.open_windows = !env::get("BRIVA_ASSISTANT_NO_OPEN") || !env::switch_on("BRIVA_ASSISTANT_NO_OPEN");
  options.open_pages = options.open_windows;
  // A token under 32 characters is ignored, which leaves the test control surface off, since run()
  // takes the token's presence as the switch.
  if (auto token = env::get("BRIVA_ASSISTANT_TEST_CONTROL_TOKEN"); token && token->size() >= 32) options.test_control_token = *token;
  if (auto port = env::get("BRIVA_ASSISTANT_SHELL_PORT")) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(port->c_str(), &end, 10);
    // The whole text must be a number that fits a port: "8080" is taken, while "8080x" stops at
    // the x, "" consumes nothing and "70000" is above 65535, so each of these leaves the default
    // port.
    if (end != port->c_str() && *end == '\0' && value <= 65535) options.port = static_cast<std::uint16_t>(value);
  }
  return options;
}

}  // namespace

void on_run_event(shell::App& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEventKind::Exit) return;
  auto prompt = records::meeting_prompt_state(app);
  if (!prompt) return;
  prompt->stopping = true;
  records::take_prompt_down(*prompt);
  records::close_meeting_prompt(app);
}

void run(std::vector<std::string> args, const WindowsChooser& choose_windows) {
  // 1-2: the start instant and the log session id.
  const auto start_instant = std::chrono::steady_clock::now();
  const auto session_id = records::log_session_id();

  // 3-4: the log sink, fed by a bounded queue.
  auto [log_sender, log_receiver] = log_sink::make_log_channel();
  // The sink takes the receiving end before the logger is installed, so the queue already has a
  // reader when the first record arrives.
  if (auto started = log_sink::start_log_sink(std::move(log_receiver), account::backend_base_url(), account::app_secret(), session_id,
                                              log_sink::default_log_sink_options());
      !started)
    fatal_stop("log-sink runtime: " + started.error());

  // 5-6: filter, console and the sink layer as the process-wide default.
  auto stack = log::stack_from_env();
  // Colour needs both the environment's consent and a terminal, so output sent to a file or pipe
  // carries no colour codes.
  stack.colour = stack.colour && platform::stdout_is_terminal();
  stack.layers.push_back(std::make_shared<log_sink::LogSinkLayer>(std::move(log_sender)));
  // The stack is moved away here, so every layer must be added above this call.
  if (auto installed = log::install_default(std::move(stack)); !installed)
    fatal_stop("failed to set global default subscriber: " + installed.error());
  platform::install_native_log_bridge();

  // 7
  log::info(log::kRoot, "briva-assistant starting");

  // Registered before the shell is built, so the router has its "event" handler by the time a page
  // can call it.
  register_plugin_handler("event", shell::handle_event_plugin);

  // 8-9: plugins in their order, the window-event handler, setup, commands.
  const auto shell_options = shell_options_from_env();
  const bool test_control = shell_options.test_control_token.has_value();
  shell::AppBuilder builder;
  builder.plugin({"single-instance"})
      .plugin({"shell"})
      .plugin({"updater"})
      .plugin({"process"})
      .plugin({"oauth"})
      .plugin({"opener"})
      .plugin({"global-shortcut"})
      .plugin({"autostart", {{"name", "Brivaneth"}, {"args", nlohmann::json::array()}}})
      .on_single_instance(windows::single_instance_callback)
      .on_global_shortcut(shortcuts::on_global_shortcut_event)
      .on_window_event(windows::handle_window_event)
      .setup([session_id, start_instant](shell::App& app) {
        // The other SetupInputs members keep their defaults: threads come from
        // platform::spawn_named_thread and the recovery period is 15 s.
        return setup_app(SetupInputs{session_id, start_instant}, app);
      })
      .invoke_handler(commands::invoke_handler)
      .plugin_router(route_plugin_command)
      .options(shell_options);

  // 10: the configuration context on its own 8 MiB thread.
  std::optional<shell::Context> context;
  // The lambda fills a local of this function from another thread, which relies on the call
  // returning only after the body has finished.
  if (auto built = platform::run_on_thread_with_stack(8 * 1024 * 1024, [&] { context = config::app_context(config::page_source(config::embedded_assets())); });
      !built)
    fatal_stop("unable to create thread with 8MiB stack");
  // The thread ran but left no context, a different failure from the thread not starting.
  if (!context) {
    std::fputs("creating the configuration context failed\n", stderr);
    std::_Exit(101);
  }

  // 11: the application. A second launch hands over and ends here.
  platform::ServiceOptions service_options;
  // Both names are copied now because the context is moved into build() below.
  service_options.app_identifier = context->identifier;
  service_options.product_name = context->product_name;
  if (test_control) {
    // Under the test control surface URLs are recorded, never opened, and
    // global hotkeys and the held keys are simulated, unless a test under
    // its own X server asks for the desktop's.
    service_options.opener_override = [](const std::string&) {};
    const auto desktop_keys = env::get("BRIVA_ASSISTANT_TEST_DESKTOP_KEYS");
    // Unset or off means simulated keys; only a value that is present and on selects the desktop's
    // real ones.
    const bool simulated_keys = !desktop_keys || !env::switch_value_on(desktop_keys);
    service_options.simulated_global_hotkeys = simulated_keys;
    service_options.simulated_key_state = simulated_keys;
  }
  auto app = builder.build(std::move(*context), platform::make_platform_services(service_options), std::move(args));
  if (!app) fatal_stop("failed to build application: " + app.error());

  // This has to sit between build(), which ends a second launch, and the event loop, which blocks
  // until exit. An empty chooser is allowed and skipped.
  if (choose_windows) choose_windows(**app, test_control);

  // 12: the event loop.
  const int code = (*app)->run(on_run_event);
  // _Exit runs no destructors or exit handlers and need not flush streams, so buffered output is
  // pushed out by hand first.
  std::cout.flush();
  std::fflush(stdout);
  std::_Exit(code);
}

}  // namespace briva::app
