#pragma once
// The desktop application shell: managed state, windows, events to pages,
// the main-thread loop, the asynchronous task runtime and the plugins the
// program registers. Pages reach it through the web host; command bodies
// never see sockets or tokens, only the calling window's label.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <nlohmann/json.hpp>

#include "base/oneshot.hpp"
#include "base/result.hpp"
#include "platform/global_hotkeys.hpp"
#include "platform/services.hpp"
#include "platform/shell/main_queue.hpp"
#include "platform/shell/managed_state.hpp"
#include "platform/shell/native_drag.hpp"
#include "platform/shell/simulated_screen.hpp"
#include "platform/shell/tray.hpp"
#include "platform/shell/web_host.hpp"
#include "platform/shell/window.hpp"

namespace briva::shell {

class App;

enum class RunEventKind { Ready, ExitRequested, Exit };
struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
};

enum class WindowEventKind { Moved, Resized, Focused, Unfocused, CloseRequested, Destroyed, ThemeChanged };
struct WindowEvent {
  WindowEventKind kind;
  bool focused = false;
  bool dark_theme = false;  // ThemeChanged: the new theme is dark
  PhysicalPosition position{};  // Moved: the new outer position
};

using ShortcutState = platform::HotkeyState;

// What the shell is built from (made by the configuration module).
struct Context {
  std::string product_name;
  std::string identifier;
  std::string version;
  std::string security_policy;
  std::vector<WindowConfig> windows;  // windows the shell creates at start
  nlohmann::json plugins = nlohmann::json::object();
  // Answers a page request of a window; the embedded assets stand behind it.
  std::function<PageResponse(const PageRequest&)> pages;
};

struct Plugin {
  std::string name;
  nlohmann::json settings = nlohmann::json::object();
};

using SetupFn = std::function<Status(App&)>;
using InvokeHandler = std::function<void(App&, InvokeRequest, InvokeReply)>;
// Answers the shell's own plugin commands ("plugin:<name>|<command>").
using PluginRouter = std::function<void(App&, InvokeRequest, InvokeReply)>;
using WindowEventHandler = std::function<void(App&, const std::string& label, const WindowEvent&)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;
// Returns the line the later launch prints (empty: none).
using SingleInstanceHandler = std::function<std::string(App&, platform::InstanceHandover)>;
using ShortcutHandler = std::function<void(App&, std::uint32_t shortcut_id, ShortcutState)>;

struct ShellOptions {
  bool open_windows = true;                      // open shown windows' URLs with the opener
  bool open_pages = true;                        // open other pages for the user (sign-in); else print them
  // Where lines with addresses for the user go; stdout when not set.
  std::function<void(const std::string& line)> announce;
  std::optional<std::string> test_control_token;  // enables the test control surface
  // A shown window whose page went away and did not come back this long
  // counts as hidden (the tab was closed; a reload comes back sooner).
  std::chrono::milliseconds page_gone_after{3000};
  std::uint16_t port = 0;
  std::size_t runtime_threads = 0;  // 0: the machine's core count, at least 2
};

class App final : public WebHostDelegate, public std::enable_shared_from_this<App> {
 public:
  struct Handlers {
    std::vector<Plugin> plugins;
    SingleInstanceHandler single_instance;
    ShortcutHandler global_shortcut;
    WindowEventHandler window_event;
    SetupFn setup;
    InvokeHandler invoke;
    PluginRouter plugins_router;
  };

  // Use AppBuilder.
  App(Context context, Handlers handlers, platform::Services services, ShellOptions options);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- managed state
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return states_.manage(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return states_.try_get<T>();
  }

  // ---- windows
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config);
  std::shared_ptr<Window> get_window(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  // The URL at which the window's page is served (holds its token).
  std::string window_url(std::string_view label) const;
  // Native windows for this run, set before run(); without them every
  // window is a browser tab.
  void use_window_presenter(std::shared_ptr<WindowPresenter> presenter) { services_.window_presenter = std::move(presenter); }
  // Whether windows are native desktop windows (else browser tabs).
  bool native_windows() const { return services_.window_presenter != nullptr; }
  // The window manager's move of a window from a press that is still held
  // (a page's header drag); main thread, returns once the button is up.
  // Without native windows nothing moves.
  Status drag_window(const std::string& label);
  FocusTracker& focus() { return *focus_; }
  const FocusTracker& focus_tracker() const { return *focus_; }
  const WindowStack& window_stack() const { return *stack_; }
  const MonitorLayout& monitor_layout() const { return *monitors_; }
  // The desk's monitors (there is no native query behind the loopback shell).
  void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary = 0);
  MonitorLayout& monitors() { return *monitors_; }
  // The screen the program captures: the desktop's (null when the platform
  // has none), or the simulated one while a test has selected it.
  std::shared_ptr<platform::ScreenCapture> screen_capture();
  void use_simulated_screen(bool on);
  // Null until a test first selects it.
  std::shared_ptr<SimulatedScreen> simulated_screen() const;
  bool simulated_screen_selected() const;
  void window_event(const std::string& label, const WindowEvent& event);

  // ---- events to pages; never waits for the main thread or a page
  void emit(std::string_view event, const Json& payload);
  void emit_to(std::string_view label, std::string_view event, const Json& payload);
  // Observers of every emitted event (tests, the test control surface).
  using EmitObserver = std::function<void(const std::string& target, const std::string& event, const Json&)>;
  void observe_emits(EmitObserver observer);

  // ---- main thread
  // From the main thread the job runs inline; otherwise it is posted. A job
  // that never runs is destroyed, which closes any reply channel it holds.
  Status run_on_main_thread(std::function<void()> job);
  template <class T>
  std::optional<T> run_on_main_thread_wait(std::function<T()> job) {
    auto [tx, rx] = make_oneshot<T>();
    auto shared_tx = std::make_shared<OneShotSender<T>>(std::move(tx));
    Status posted = run_on_main_thread([shared_tx, job = std::move(job)]() mutable { shared_tx->send(job()); });
    shared_tx.reset();
    if (!posted) return std::nullopt;
    return rx.wait();
  }
  bool on_main_thread() const;
  // Queues the job behind those already posted, also from the main thread
  // (a posted window message, never handled inline).
  Status post_to_main_thread(std::function<void()> job);

  // The window host's native drag of a window (its callbacks run on the main thread).
  NativeDrag& native_drag() { return *native_drag_; }
  const NativeDrag& native_drag() const { return *native_drag_; }

  // ---- runtimes
  boost::asio::any_io_executor executor();           // asynchronous tasks
  boost::asio::any_io_executor blocking_executor();  // blocking work

  // ---- tray
  // The desktop's notification area for this run, set before run();
  // without it the tray is a model only.
  void use_desktop_tray(std::shared_ptr<platform::DesktopTray> tray) { services_.desktop_tray = std::move(tray); }
  std::shared_ptr<TrayIcon> create_tray(const std::string& id);
  std::shared_ptr<TrayIcon> tray(const std::string& id) const;

  // ---- global hotkeys: registered and unregistered on the main thread
  // while the caller waits; presses reach the global-shortcut handler.
  Status register_global_hotkey(const platform::Hotkey& hotkey);
  Status unregister_global_hotkey(const platform::Hotkey& hotkey);

  // ---- process
  void exit(int code);
  void restart();

  // ---- platform and context
  const Context& context() const { return context_; }
  const platform::Services& services() const { return services_; }
  const std::vector<Plugin>& plugins() const { return handlers_.plugins; }
  // Opens the URL with the system opener and waits for its answer (a few
  // seconds at most): call it off the main thread.
  Status open_url(const std::string& url);
  // Whether pages for the user are opened (BRIVA_ASSISTANT_NO_OPEN: printed only).
  bool opens_pages() const { return options_.open_pages; }
  // Prints "<what>: <url>" on stdout for the user.
  void announce_url(std::string_view what, const std::string& url);
  // Prints the window's URL and opens it again (unless URLs are only
  // printed), whether or not a page of it is connected: a second launch
  // asks for it. Returns the URL (empty without such a window).
  std::string present_window_again(const std::string& label);
  // A browser tab runs a page only once it is opened, and a window's page is
  // opened when the window is shown. A hidden window whose page must already
  // run (the overlay starts the capture before it is revealed) has its page
  // printed and opened now, unless a page of it is connected; the window
  // stays hidden. The later show opens no second tab.
  void open_hidden_window_page(const std::string& label);
  // Whether the window's page runs: always for a native window, for a
  // browser tab once its page has connected.
  bool window_page_running(const std::string& label) const;

  // Extra facts for the test control surface's /state (name -> JSON).
  void add_test_probe(std::string name, std::function<Json()> probe);
  // Whether the test control surface is on (a control token was given).
  bool test_control_enabled() const { return options_.test_control_token.has_value(); }
  // A POST route of the test control surface at "/<name>" that drives a
  // feature of the application; registered only while the surface is on
  // (false otherwise, and for a name the surface already answers).
  using TestAction = std::function<Result<Json>(const Json& body)>;
  bool add_test_action(std::string name, TestAction action);

  // Runs the shell: starts the web host, creates the configured windows,
  // calls setup, then runs the main loop until exit. Returns the exit code.
  int run(RunEventHandler on_run_event);

  // ---- WebHostDelegate
  std::optional<std::string> window_for_token(std::string_view token) override;
  PageResponse page_request(const PageRequest& request) override;
  void invoke(InvokeRequest request, InvokeReply reply) override;
  void page_connected(const std::string& label) override;
  void page_disconnected(const std::string& label) override;
  Result<Json> test_control(const TestControlRequest& request) override;

 private:
  std::string token_for(std::string_view label);
  void window_became_visible(const std::string& label);
  void window_became_hidden(const std::string& label);
  void open_url_in_background(const std::string& label, const std::string& url);
  // The test control surface lists what would have been opened, in order.
  void record_opened_url(const std::string& url);
  void hide_window_whose_page_is_gone(const std::string& label, std::uint64_t generation);
  // The desktop's side of the native windows.
  void present(const std::string& label, bool activate);
  void attach_presenter();
  void desktop_configured(const std::string& label, PhysicalPosition position, PhysicalSize size);
  void desktop_state(const std::string& label, bool minimized, bool maximized);
  void desktop_close_requested(const std::string& label);
  void forget_window(const std::string& label);
  // Hands a window's event to the handler on the main thread.
  void post_window_event(const std::string& label, WindowEvent event);
  Json state_snapshot() const;
  void start_runtime_threads();

  Context context_;
  Handlers handlers_;
  platform::Services services_;
  ShellOptions options_;
  ManagedStates states_;
  std::shared_ptr<FocusTracker> focus_ = std::make_shared<FocusTracker>();
  std::shared_ptr<WindowStack> stack_ = std::make_shared<WindowStack>();
  std::shared_ptr<MonitorLayout> monitors_ = std::make_shared<MonitorLayout>();
  std::shared_ptr<NativeDrag> native_drag_ =
      std::make_shared<NativeDrag>([this](std::function<void()> job) { return post_to_main_thread(std::move(job)); },
                                   [this](std::function<void()> job) { return run_on_main_thread(std::move(job)); });
  mutable std::mutex screen_mutex_;
  std::shared_ptr<SimulatedScreen> simulated_screen_;
  bool simulated_screen_selected_ = false;

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  std::map<std::string, std::string, std::less<>> tokens_;  // label -> token
  std::map<std::string, bool, std::less<>> presented_;      // label -> URL given out since last shown
  std::map<std::string, std::uint64_t, std::less<>> page_generations_;  // label -> page connects and disconnects
  std::mutex announce_mutex_;

  mutable std::mutex tray_mutex_;
  std::map<std::string, std::shared_ptr<TrayIcon>, std::less<>> trays_;

  mutable std::mutex observers_mutex_;
  std::vector<EmitObserver> observers_;
  std::map<std::string, std::function<Json()>> probes_;
  std::map<std::string, TestAction, std::less<>> test_actions_;
  std::vector<std::string> opened_urls_;

  MainQueue main_queue_;
  std::thread::id main_thread_id_;
  std::atomic<int> exit_code_{0};

  boost::asio::io_context runtime_ctx_;
  boost::asio::io_context blocking_ctx_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> runtime_guard_, blocking_guard_;
  std::vector<std::thread> runtime_threads_;
};

class AppBuilder {
 public:
  AppBuilder& plugin(Plugin plugin);
  AppBuilder& on_single_instance(SingleInstanceHandler handler);
  AppBuilder& on_global_shortcut(ShortcutHandler handler);
  AppBuilder& on_window_event(WindowEventHandler handler);
  AppBuilder& setup(SetupFn setup);
  AppBuilder& invoke_handler(InvokeHandler handler);
  AppBuilder& plugin_router(PluginRouter router);
  AppBuilder& options(ShellOptions options);
  // Fails when the platform services are incomplete. A second launch of the
  // program is handed to the running instance here, and this process ends.
  Result<std::shared_ptr<App>> build(Context context, platform::Services services, std::vector<std::string> args);

 private:
  App::Handlers handlers_;
  ShellOptions options_;
};

}  // namespace briva::shell
