#pragma once
// The operating-system services the program needs. Code above the platform
// layer reaches the OS only through these interfaces; one place
// (make_platform_services) chooses the implementation.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/desktop_tray.hpp"
#include "platform/folder_picker.hpp"
#include "platform/global_hotkeys.hpp"
#include "platform/key_state.hpp"
#include "platform/screen_capture.hpp"
#include "platform/shell/web_host.hpp"
#include "platform/shell/window_presenter.hpp"

namespace briva::platform {

// Per-user folders, named by the application identifier.
class Paths {
 public:
  virtual ~Paths() = default;
  virtual Result<std::filesystem::path> app_config_dir() const = 0;  // e.g. $XDG_CONFIG_HOME/<id>
  virtual Result<std::filesystem::path> app_data_dir() const = 0;    // e.g. $XDG_DATA_HOME/<id>
  virtual std::optional<std::filesystem::path> documents_dir() const = 0;
  virtual std::optional<std::filesystem::path> home_dir() const = 0;
  virtual Result<std::filesystem::path> runtime_dir() const = 0;      // $XDG_RUNTIME_DIR or a private fallback
};

// Opens URLs and files with the system's default application.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open(const std::string& url_or_path) = 0;
};

// A window's address carries its token, and a command line is read by every
// local user: the opener gets instead the path of a page only this user may
// read, in the product's private folder under the runtime folder, that sends
// the browser on to `url`. Written anew for each opening.
Result<std::filesystem::path> write_window_launcher(const Paths& paths, std::string_view product_name,
                                                    std::string_view window_label, std::string_view url);

// What a second launch hands to the running instance.
struct InstanceHandover {
  std::vector<std::string> args;
  std::string cwd;
};

// Receives a later launch's handover; returns one line for that launch to
// print (empty: nothing).
using HandoverCallback = std::function<std::string(InstanceHandover)>;

// One instance per user: the first launch owns the lock and listens; a
// later launch hands over its arguments and exits.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  enum class Role { Primary, Secondary };
  // Primary: the callback receives every later launch's handover (on a
  // thread of the listener). Secondary: the handover was delivered.
  virtual Result<Role> acquire(const InstanceHandover& self, HandoverCallback on_handover) = 0;
  // Secondary: the line the running instance answered with (may be empty).
  virtual std::string primary_notice() const = 0;
  // Gives up the lock and the socket (before a restart).
  virtual void release() = 0;
};

// Starting the program at user sign-in.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() const = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

// Facts about the machine the back end reports.
struct SystemInfo {
  std::string os;    // "linux" here, "windows" on Windows
  std::string arch;  // "x64", "arm64", …
};
SystemInfo system_info();

// Whether standard output is a terminal (console colours only there).
bool stdout_is_terminal();

// Names the calling thread. The OS may accept fewer bytes than the logical
// name (Linux: 15); the logical name is kept for logs.
void set_current_thread_name(const std::string& logical_name);
// The logical name given to the calling thread, or "" when none.
std::string current_thread_name();

// The id of the running process.
std::uint32_t current_process_id();

// Starts a detached thread with the given name; an error when it cannot.
Status spawn_named_thread(const std::string& name, std::function<void()> body);

// Runs `body` on a new thread with the given stack size and waits for it;
// an error when the thread cannot be created.
Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

// A request from the system to end the program (SIGTERM and SIGINT here).
enum class ExitSignal { Terminate, Interrupt };
// From the moment this returns, each such request is handed to `on_signal`
// on the "exit-signals" thread instead of ending the process. Once per
// process; an error when the watch cannot be set up.
Status watch_exit_signals(std::function<void(ExitSignal)> on_signal);

// Starts a new copy of the running program with the same arguments.
Status spawn_self(const std::vector<std::string>& args);
// Starts another program (an installed update) detached from this process.
Status spawn_program(const std::filesystem::path& program, const std::vector<std::string>& args);

struct Services {
  std::shared_ptr<Paths> paths;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<SingleInstance> single_instance;
  std::shared_ptr<shell::WebHost> web_host;
  std::shared_ptr<Autostart> autostart;
  std::shared_ptr<GlobalHotkeys> global_hotkeys;
  std::shared_ptr<ScreenCapture> screen_capture;  // the desktop's; may be absent
  std::shared_ptr<KeyState> key_state;            // absent: nothing reads as held
  std::shared_ptr<FolderPicker> folder_picker;    // absent: no folder can be picked
  std::shared_ptr<DesktopTray> desktop_tray;      // absent: the tray is a model only
  // The desktop's native windows; absent: every window is a browser tab.
  std::shared_ptr<shell::WindowPresenter> window_presenter;
};

struct NativeWindowsOptions {
  std::string product_name;
  bool developer_tools = false;  // the pages' inspector
  bool automation = false;       // WebDriver may drive the pages (a test asks)
};
struct NativeWindows {
  std::shared_ptr<shell::WindowPresenter> presenter;
  // Set when the web engine's sandbox had to stay off (root in a container).
  std::string sandbox_note;
};
// Opens the desktop's display and starts the web engine for native windows
// on the calling thread, which must be the main one; the error says why
// they cannot be had.
Result<NativeWindows> start_native_windows(const NativeWindowsOptions& options);

struct ServiceOptions {
  std::string app_identifier;  // names the per-user folders
  std::string product_name;    // names the lock and the documents subfolder
  // When set, opened URLs go to this callback instead of the system opener.
  std::function<void(const std::string&)> opener_override;
  // The simulated global-hotkey facility instead of the desktop's (only
  // under the test control surface).
  bool simulated_global_hotkeys = false;
  // The simulated key state instead of the desktop's (the same rule).
  bool simulated_key_state = false;
};

Services make_platform_services(const ServiceOptions& options);

}  // namespace briva::platform
