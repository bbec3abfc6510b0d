// The one place that picks the Linux implementations of the services.
#include "platform/linux/autostart_xdg.hpp"
#include "platform/linux/folder_picker_zenity.hpp"
#include "platform/linux/loopback_web_host.hpp"
#include "platform/linux/opener_xdg.hpp"
#include "platform/linux/paths_xdg.hpp"
#include "platform/linux/single_instance_linux.hpp"
#include "platform/services.hpp"
#include "platform/simulated_global_hotkeys.hpp"
#include "platform/simulated_key_state.hpp"

namespace briva::platform {

// Builds the service set in dependency order: the paths object comes first because the
// single-instance service and the autostart folder both need it.
Services make_platform_services(const ServiceOptions& options) {
  // The empty third member is the environment lookup, which makes PathsXdg read the process
  // environment. The same shared instance is both published as a service and handed to
  // SingleInstanceLinux.
  auto paths = std::make_shared<PathsXdg>(PathsXdgOptions{options.app_identifier, options.product_name, {}, "/tmp"});
  Services services;
  services.paths = paths;
  services.opener = std::make_shared<OpenerXdg>("xdg-open", options.opener_override);
  services.folder_picker = std::make_shared<FolderPickerZenity>();
  services.single_instance = std::make_shared<SingleInstanceLinux>(paths, options.product_name);
  services.web_host = std::make_shared<LoopbackWebHost>();
  services.screen_capture = make_native_screen_capture();
  std::error_code ec;
  // With the error_code overload a failed read yields an empty path instead of an exception.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Autostart stays null when no config folder can be determined, so users of Services must test
  // it. Taking the parent makes the two folders siblings: ~/.config/app leads to
  // ~/.config/autostart.
  if (auto config = paths->app_config_dir())
    services.autostart = std::make_shared<AutostartXdg>(config->parent_path() / "autostart", options.product_name, executable);
  if (options.simulated_global_hotkeys) services.global_hotkeys = std::make_shared<SimulatedGlobalHotkeys>();
  else services.global_hotkeys = make_desktop_global_hotkeys();
  if (options.simulated_key_state) services.key_state = std::make_shared<SimulatedKeyState>();
  else services.key_state = make_desktop_key_state();
  return services;
}

}  // namespace briva::platform
