/*
 * Runs the application shell: labelled windows shown as native windows or browser tabs, with page
 * requests, events, tray icons, hotkeys and a test control surface around them. Work is split over
 * a main thread that drains a job queue, a pool for asynchronous work and a pool for calls that
 * may block. Window changes and desktop reports come back through callbacks that hold weak
 * references to the app and hand handler calls to the main thread. AppBuilder::build settles which
 * launch is the running instance before any app exists; App::run then starts the web host, creates
 * the windows, runs setup and loops until exit is called.
 */
#include "platform/shell/app.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "base/json_shape.hpp"
#include "logging/log.hpp"
#include "platform/shell/event_plugin.hpp"
#include "platform/shell/page_channel.hpp"
#include "platform/shell/window_test_control.hpp"
#include "platform/simulated_global_hotkeys.hpp"
#include "platform/simulated_key_state.hpp"

namespace briva::shell {

namespace {

constexpr std::string_view kTarget = "briva_assistant_lib::shell";

// Sixteen random bytes become 32 lower-case hexadecimal digits. The text goes into a window's
// address as a path segment, where these characters need no escaping.
std::string random_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // Without the CSPRNG no window could be authenticated safely.
    std::fputs("window token: CSPRNG unavailable\n", stderr);
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // The high half of the byte goes first and each half takes one digit, so 0x0a becomes "0a" and
    // the length stays 32 even for small bytes.
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0xf]);
  }
  return token;
}

// A body without a state counts as a press; a text other than the two known ones is an error, not
// a press.
Result<ShortcutState> parse_shortcut_state(const nlohmann::json& body) {
  auto state = body.value("state", std::string("pressed"));
  if (state == "pressed") return ShortcutState::Pressed;
  if (state == "released") return ShortcutState::Released;
  return err("state must be pressed or released");
}

// The type is checked before the text is taken out, because get on a value that is not a string
// would throw instead of giving the caller an error to report.
Result<platform::Hotkey> hotkey_from_body(const nlohmann::json& body) {
  if (!body.contains("accelerator") || !body["accelerator"].is_string()) return err("accelerator must be an accelerator text");
  auto hotkey = platform::read_accelerator(body["accelerator"].get<std::string>());
  if (!hotkey) return err("accelerator is not an accelerator text");
  return *hotkey;
}

Result<TrayClick> parse_click(const nlohmann::json& body) {
  auto click = body.value("click", std::string("left"));
  if (click == "left") return TrayClick::Left;
  if (click == "right") return TrayClick::Right;
  if (click == "double") return TrayClick::Double;
  return err("click must be left, right or double");
}

}  // namespace

// The worker threads run from here on, before any window exists and before run is called. The
// hotkey sink holds a plain pointer to the app, since weak_from_this gives nothing yet inside a
// constructor; the destructor therefore has to remove the sink.
App::App(Context context, Handlers handlers, platform::Services services, ShellOptions options)
    : context_(std::move(context)),
      handlers_(std::move(handlers)),
      services_(std::move(services)),
      options_(std::move(options)) {
  start_runtime_threads();
  if (services_.global_hotkeys) {
    // The facility outlives no app: its events go nowhere once the app is gone.
    services_.global_hotkeys->set_event_sink([this](std::uint32_t id, ShortcutState state) {
      if (handlers_.global_shortcut) handlers_.global_shortcut(*this, id, state);
    });
  }
}

// The order matters: hotkey events are cut off first, then both pools are told to end, then their
// threads are waited for. The members those threads use are destroyed after this body, so no
// joined thread can still touch them.
App::~App() {
  if (services_.global_hotkeys) services_.global_hotkeys->set_event_sink(nullptr);
  runtime_guard_.reset();
  blocking_guard_.reset();
  // Letting go of the guards would allow run to return once the queues are empty; stop makes it
  // return without starting the handlers still queued.
  runtime_ctx_.stop();
  blocking_ctx_.stop();
  for (auto& t : runtime_threads_) {
    // The last reference may be dropped by a task on one of these threads.
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else if (t.joinable()) t.join();
  }
  if (services_.web_host) services_.web_host->stop();
}

// The two guards count as outstanding work. Without them run would return at once on an empty
// context and the threads would end before the first job was posted.
void App::start_runtime_threads() {
  runtime_guard_.emplace(runtime_ctx_.get_executor());
  blocking_guard_.emplace(blocking_ctx_.get_executor());
  std::size_t workers = options_.runtime_threads;
  // hardware_concurrency may answer 0 when the count is unknown, so the floor of 2 covers that
  // too: 0 or 1 gives 2 workers, 8 gives 8. A count set in the options is taken as it is.
  if (workers == 0) workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < workers; ++i) {
    runtime_threads_.emplace_back([this] {
      platform::set_current_thread_name("async-runtime-worker");
      runtime_ctx_.run();
    });
  }
  // Calls that may wait, such as the opener's, go to these four threads, so they do not hold up
  // the timers and other work on the asynchronous pool.
  for (std::size_t i = 0; i < 4; ++i) {
    runtime_threads_.emplace_back([this] {
      platform::set_current_thread_name("async-runtime-blocking");
      blocking_ctx_.run();
    });
  }
}

boost::asio::any_io_executor App::executor() { return runtime_ctx_.get_executor(); }
boost::asio::any_io_executor App::blocking_executor() { return blocking_ctx_.get_executor(); }

// ---- windows

std::string App::token_for(std::string_view label) {
  // Takes no lock itself: create_window calls it with windows_mutex_ held. A label that already
  // has a token keeps it, and forget_window removes the token, after which the next call draws a
  // new one.
  auto it = tokens_.find(label);
  if (it != tokens_.end()) return it->second;
  auto token = random_token();
  tokens_.emplace(std::string(label), token);
  return token;
}

// Registers the window in the model first, then shows it: through the presenter on the main
// thread, or as a browser page. An error is returned for an empty label, for a label whose window
// is still open, and when the native window cannot be made.
Result<std::shared_ptr<Window>> App::create_window(const WindowConfig& config) {
  if (config.label.empty()) return err("window label must not be empty");
  std::shared_ptr<Window> window;
  {
    // The check for the label and the insertion happen under one lock, so two threads creating the
    // same label cannot both pass. An entry whose window is closed does not block the label and is
    // replaced further down.
    std::lock_guard lock(windows_mutex_);
    if (auto it = windows_.find(config.label); it != windows_.end() && !it->second->is_closed())
      return err(fmt::format("a window with label `{}` already exists", config.label));
    // The app holds its windows and the windows hold these callbacks, so a strong reference here
    // would form a cycle that keeps both alive for good.
    std::weak_ptr<App> weak = weak_from_this();
    Window::Observer observer{
        [weak](const std::string& label) {
          if (auto app = weak.lock()) app->window_became_visible(label);
        },
        [weak](const std::string& label) {
          if (auto app = weak.lock()) app->window_became_hidden(label);
        },
        [weak](const std::string& label) {
          if (auto app = weak.lock()) app->forget_window(label);
        },
        [weak](const std::string& label, PhysicalPosition position) {
          if (auto app = weak.lock()) app->post_window_event(label, WindowEvent{WindowEventKind::Moved, false, false, position});
        },
        [weak](const std::string& label, Theme theme) {
          if (auto app = weak.lock())
            app->post_window_event(label, WindowEvent{WindowEventKind::ThemeChanged, false, theme == Theme::Dark});
        },
        [weak](const std::string& label, bool activated) {
          if (auto app = weak.lock()) app->present(label, activated);
        }};
    // Focus owners are texts, and those that begin with "window:" name a window: "window:main"
    // yields the label "main". Other owners cause no event. When focus passes between two windows,
    // the one losing it is told before the one gaining it.
    focus_->set_observer([weak](const std::string& old_owner, const std::string& new_owner) {
      auto app = weak.lock();
      if (!app) return;
      constexpr std::string_view kWindow = "window:";
      if (old_owner.starts_with(kWindow))
        app->post_window_event(old_owner.substr(kWindow.size()), WindowEvent{WindowEventKind::Unfocused, false});
      if (new_owner.starts_with(kWindow))
        app->post_window_event(new_owner.substr(kWindow.size()), WindowEvent{WindowEventKind::Focused, true});
    });
    window = std::make_shared<Window>(config, WindowEnvironment{focus_, stack_, monitors_}, std::move(observer));
    windows_[config.label] = window;
    // The token has to exist before window_url is asked further down, which returns an empty
    // address for a label without one.
    token_for(config.label);
    // The entry itself matters as well as its value: window_became_visible does nothing for a
    // label that has no entry here.
    presented_[config.label] = false;
  }
  // The lock is released by now and has to be: window_url takes the same mutex, and this thread is
  // about to wait for the main thread, whose jobs may need it too.
  if (auto presenter = services_.window_presenter) {
    // The native window loads its page now, shown or not.
    auto made = run_on_main_thread_wait<Status>([presenter, window, url = window_url(config.label)] {
      return presenter->create(window->label(), url, native_target_of(window->snapshot()));
    });
    // Two failures meet here: an empty answer means the main thread did not run the job, and an
    // answer holding an error is the presenter's own. Either way the window is closed again, as a
    // closed window's label may be reused.
    if (!made || !*made) {
      const std::string error = made ? made->error() : "main thread event loop is gone";
      (void)window->close();
      return err(fmt::format("native window `{}`: {}", config.label, error));
    }
    // A window that already owns the focus is presented even if its configuration says hidden, and
    // is activated so that the desktop agrees with the model.
    const bool focused = focus_->window_focused(config.label);
    if (config.visible || focused) present(config.label, focused);
    return window;
  }
  if (config.visible) window_became_visible(config.label);
  return window;
}

// Unknown and closed windows look the same to the caller: nullptr. The returned pointer keeps the
// window object alive, but it may be closed at any moment after the lock is gone.
std::shared_ptr<Window> App::get_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second->is_closed()) return nullptr;
  return it->second;
}

// The list is a copy, so callers can work on the windows without holding the lock. Windows closed
// but not yet forgotten are left out.
std::vector<std::shared_ptr<Window>> App::windows() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& [label, window] : windows_)
    if (!window->is_closed()) out.push_back(window);
  return out;
}

// Builds the web host's origin, "/w/", the window's token, "/" and the window's own page. The
// result is empty when the window, its token or the web host is lacking, and callers take that as
// nothing to open. It locks windows_mutex_, so it must not be called with that mutex held.
std::string App::window_url(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  auto token = tokens_.find(label);
  auto window = windows_.find(label);
  if (token == tokens_.end() || window == windows_.end() || !services_.web_host) return {};
  return fmt::format("{}/w/{}/{}", services_.web_host->origin(), token->second, window->second->url());
}

// The window leaves the model before its pages are disconnected. A page that tries to come back
// with its old address then finds no token, whereas the other order would leave a moment in which
// it could reconnect.
void App::forget_window(const std::string& label) {
  if (auto presenter = services_.window_presenter)
    (void)run_on_main_thread([presenter, label] { presenter->destroy(label); });
  {
    std::lock_guard lock(windows_mutex_);
    windows_.erase(label);
    presented_[label] = false;
    // A window created again under the label gets a new token; the old one
    // opens nothing more.
    tokens_.erase(label);
  }
  // Its pages lose their rights with it.
  if (services_.web_host) services_.web_host->disconnect(label);
  // The last two steps run after the lock is released, since the handler may ask for windows
  // itself. The handler is called directly here, on whichever thread closed the window.
  native_drag_->window_destroyed(label);
  window_event(label, WindowEvent{WindowEventKind::Destroyed});
}

// The presented_ flag turns repeated notices into one announcement. The first notice flips it from
// false to true and goes on; a second one without a hide in between finds true and returns.
void App::window_became_visible(const std::string& label) {
  // A native window shows its page itself; its address stays inside.
  if (native_windows()) return;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = presented_.find(label);
    if (it == presented_.end() || it->second) return;
    it->second = true;
  }
  // The flag's block has to end first, because window_url locks the same mutex.
  auto url = window_url(label);
  if (url.empty()) return;
  announce_url("window " + label, url);
  if (!options_.open_windows) return;
  // A page still open in the browser shows the window again by itself.
  if (services_.web_host && services_.web_host->connected(label)) return;
  open_url_in_background(label, url);
}

// Clearing the flag makes the next show announce the address again. A label without an entry is
// left without one, so a late notice creates nothing.
void App::window_became_hidden(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  if (auto it = presented_.find(label); it != presented_.end()) it->second = false;
}

// Opens the page on request, whatever the flag says and whether or not a page is connected. The
// address is also returned for the caller to pass on; it is empty with native windows or for an
// unknown window.
std::string App::present_window_again(const std::string& label) {
  if (native_windows()) return {};
  auto url = window_url(label);
  if (url.empty()) return url;
  {
    std::lock_guard lock(windows_mutex_);
    // The show that may follow does not open a second tab.
    if (auto it = presented_.find(label); it != presented_.end()) it->second = true;
  }
  announce_url("window " + label, url);
  if (options_.open_windows) open_url_in_background(label, url);
  return url;
}

void App::open_hidden_window_page(const std::string& label) {
  // A native window's page runs from the window's creation, hidden or not.
  if (native_windows()) return;
  // The presented_ flag stays as it is, because the window is still hidden. A later show therefore
  // announces the address again, but opens no second tab while this page is connected.
  auto url = window_url(label);
  if (url.empty()) return;
  if (services_.web_host && services_.web_host->connected(label)) return;
  announce_url("window " + label, url);
  if (options_.open_windows) open_url_in_background(label, url);
}

// With native windows the answer is true for any label, even one without a window; otherwise it
// depends on a live connection to the web host.
bool App::window_page_running(const std::string& label) const {
  if (native_windows()) return true;
  return services_.web_host && services_.web_host->connected(label);
}

void App::announce_url(std::string_view what, const std::string& url) {
  // URLs carry tokens: they go to stdout for the user, never to the log.
  std::string line = std::string(what) + ": " + url;
  // Several threads may announce at once; the lock keeps their lines whole and also means that the
  // announce callback is not entered twice at the same time.
  std::lock_guard lock(announce_mutex_);
  if (options_.announce) options_.announce(line);
  else std::cout << line << std::endl;
}

void App::open_url_in_background(const std::string& label, const std::string& url) {
  // The opener's command line is public: it gets the launcher page's path.
  auto launcher = services_.paths ? platform::write_window_launcher(*services_.paths, context_.product_name, label, url)
                                  : Result<std::filesystem::path>(err("no per-user folders"));
  if (!launcher) {
    log::warn(kTarget, "shell: writing the window's launcher page failed (non-fatal)", {{"window", label}, {"error", launcher.error()}});
    return;
  }
  // What is recorded is the launcher page's path, the same text the opener gets, and not the
  // address with its token.
  record_opened_url(launcher->string());
  // The posted job takes its own reference to the opener and copies of the texts. It does not use
  // the app, so it neither keeps the app alive nor depends on it.
  auto opener = services_.opener;
  if (!opener) return;
  // The opener may take a moment to report; the caller may be the main thread.
  boost::asio::post(blocking_ctx_, [opener, label, path = launcher->string()] {
    if (auto opened = opener->open(path); !opened)
      log::warn(kTarget, "shell: opening window page failed (non-fatal)", {{"window", label}, {"error", opened.error()}});
  });
}

void App::record_opened_url(const std::string& url) {
  // Without a test control token nothing reads the list, so it is not filled and cannot grow over
  // a long run.
  if (!options_.test_control_token) return;
  std::lock_guard lock(observers_mutex_);
  opened_urls_.push_back(url);
}

void App::window_event(const std::string& label, const WindowEvent& event) {
  if (handlers_.window_event) handlers_.window_event(*this, label, event);
}

// The event is copied into the job, which runs at once when the caller is on the main thread and
// is queued otherwise. The job holds a weak reference, so events still waiting do not keep the app
// alive and are dropped when it is gone.
void App::post_window_event(const std::string& label, WindowEvent event) {
  if (!handlers_.window_event) return;
  std::weak_ptr<App> weak = weak_from_this();
  (void)run_on_main_thread([weak, label, event] {
    if (auto app = weak.lock()) app->window_event(label, event);
  });
}

void App::set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary) {
  monitors_->set(std::move(monitors), primary);
}

// While the simulated screen is selected it hides the desktop's capture. The result may be null,
// as the services can come without a capture.
std::shared_ptr<platform::ScreenCapture> App::screen_capture() {
  std::lock_guard lock(screen_mutex_);
  if (simulated_screen_selected_) return simulated_screen_;
  return services_.screen_capture;
}

// The simulated screen is made at the first switch to on and kept when switched off, so switching
// back on returns the same object with whatever was set on it.
void App::use_simulated_screen(bool on) {
  std::lock_guard lock(screen_mutex_);
  if (on && !simulated_screen_) {
    // The callback asks the app for its windows each time it is called, so windows created later
    // are seen; once the app is gone it answers with an empty list.
    simulated_screen_ = std::make_shared<SimulatedScreen>(monitors_, stack_, [weak = weak_from_this()] {
      auto app = weak.lock();
      return app ? app->windows() : std::vector<std::shared_ptr<Window>>{};
    });
  }
  simulated_screen_selected_ = on;
}

bool App::simulated_screen_selected() const {
  std::lock_guard lock(screen_mutex_);
  return simulated_screen_selected_;
}

// Gives the object even while it is not selected, and null before the first switch to on.
std::shared_ptr<SimulatedScreen> App::simulated_screen() const {
  std::lock_guard lock(screen_mutex_);
  return simulated_screen_;
}

// Calls the opener on the caller's own thread and waits for its answer, which is why the link
// callback in attach_presenter posts this to the blocking pool. The address is recorded first, so
// an attempt counts even when opening fails.
Status App::open_url(const std::string& url) {
  record_opened_url(url);
  if (!services_.opener) return err("no opener");
  return services_.opener->open(url);
}

// ---- events

void App::emit(std::string_view event, const Json& payload) {
  // Only pages that listen for the event receive it (see event_plugin.hpp).
  deliver_event(*this, EventTarget::any(), event, payload);
  std::vector<EmitObserver> observers;
  {
    // The list is copied so that observers run without the lock. An observer may then emit again
    // or add another observer, either of which would deadlock if the mutex were still held.
    std::lock_guard lock(observers_mutex_);
    observers = observers_;
  }
  // The label "*" tells observers that the event was meant for all windows; emit_to passes the
  // single window's label in its place.
  for (const auto& observer : observers) observer("*", std::string(event), payload);
}

void App::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  deliver_event(*this, EventTarget::any_label(std::string(label)), event, payload);
  std::vector<EmitObserver> observers;
  {
    std::lock_guard lock(observers_mutex_);
    observers = observers_;
  }
  for (const auto& observer : observers) observer(std::string(label), std::string(event), payload);
}

void App::observe_emits(EmitObserver observer) {
  std::lock_guard lock(observers_mutex_);
  observers_.push_back(std::move(observer));
}

// ---- main thread

bool App::on_main_thread() const { return std::this_thread::get_id() == main_thread_id_; }

// On the main thread the job has finished by the time this returns; from another thread it is
// merely queued. Success therefore does not tell the caller that the job has run, and a queued job
// may still be dropped when the queue closes.
Status App::run_on_main_thread(std::function<void()> job) {
  if (on_main_thread()) {
    job();
    return {};
  }
  if (!main_queue_.post(std::move(job))) return err("main thread event loop is gone");
  return {};
}

// Queues the job even when called on the main thread, so it runs after the caller has returned to
// the loop. This suits work that must not run inside the current call.
Status App::post_to_main_thread(std::function<void()> job) {
  if (!main_queue_.post(std::move(job))) return err("main thread event loop is gone");
  return {};
}

// ---- native windows

void App::present(const std::string& label, bool activate) {
  auto presenter = services_.window_presenter;
  if (!presenter) return;
  // The state is read when the job runs: jobs behind it find the latest.
  std::weak_ptr<App> weak = weak_from_this();
  (void)run_on_main_thread([weak, presenter, label, activate] {
    auto app = weak.lock();
    auto window = app ? app->get_window(label) : nullptr;
    // A window closed while the job was waiting is no longer found, and nothing is applied.
    if (window) presenter->apply(label, native_target_of(window->snapshot()), activate);
  });
}

void App::attach_presenter() {
  auto presenter = services_.window_presenter;
  if (!presenter) return;
  // Each callback below turns the weak reference into a strong one for the length of its call, so
  // a desktop report that arrives after the app is gone does nothing.
  std::weak_ptr<App> weak = weak_from_this();
  PresenterSink sink;
  sink.configured = [weak](const std::string& label, PhysicalPosition position, PhysicalSize size) {
    if (auto app = weak.lock()) app->desktop_configured(label, position, size);
  };
  sink.state_changed = [weak](const std::string& label, bool minimized, bool maximized) {
    if (auto app = weak.lock()) app->desktop_state(label, minimized, maximized);
  };
  sink.focused = [weak](const std::string& label) {
    // A focus report for a window that is closed or unknown is ignored; without the check such a
    // label would become the focus owner and rise in the stacking order.
    auto app = weak.lock();
    if (!app || !app->get_window(label)) return;
    app->focus_->desktop_focused(label);
    app->stack_->raise(label);
  };
  sink.focus_left = [weak] {
    if (auto app = weak.lock()) app->focus_->desktop_focus_left();
  };
  sink.close_requested = [weak](const std::string& label) {
    if (auto app = weak.lock()) app->desktop_close_requested(label);
  };
  sink.monitors_changed = [weak](std::vector<Monitor> monitors, std::optional<std::size_t> primary) {
    if (auto app = weak.lock()) app->set_monitors(std::move(monitors), primary);
  };
  sink.open_outside = [weak](const std::string& label, const std::string& address) {
    auto app = weak.lock();
    if (!app) return;
    // The opener may take a moment; a link goes where a browser tab's would.
    boost::asio::post(app->blocking_ctx_, [weak, label, address] {
      // From here the job may hold the last reference to the app. The destructor then runs on this
      // pool thread, which is the case in which it detaches a thread instead of joining it.
      auto alive = weak.lock();
      if (!alive) return;
      if (auto opened = alive->open_url(address); !opened)
        log::warn(kTarget, "shell: opening a page's link failed (non-fatal)", {{"window", label}, {"error", opened.error()}});
    });
  };
  presenter->attach(std::move(sink));
  native_drag_->use_desktop(presenter->pointer());
}

// Reports from the desktop can trail behind a window's end, so a label without an open window is
// skipped without an error.
void App::desktop_configured(const std::string& label, PhysicalPosition position, PhysicalSize size) {
  if (auto window = get_window(label)) window->desktop_geometry(position, size);
}

void App::desktop_state(const std::string& label, bool minimized, bool maximized) {
  if (auto window = get_window(label)) window->desktop_state(minimized, maximized);
}

void App::desktop_close_requested(const std::string& label) {
  auto window = get_window(label);
  if (!window) return;
  // The handler hears of the request before the window is hidden and so still sees it in its
  // former state. It returns nothing, so it cannot veto the hiding that follows.
  window_event(label, WindowEvent{WindowEventKind::CloseRequested});
  // Closed by the user, the window is only hidden: the tray, a shortcut or
  // a second launch brings it back with its page still running.
  log::info(kTarget, "shell: the user closed the window; it counts as hidden", {{"window", label}});
  if (auto hidden = window->hide(); !hidden)
    log::warn(kTarget, "shell: hiding a window the user closed failed (non-fatal)", {{"window", label}, {"error", hidden.error()}});
}

// Starts a move by mouse. In a browser tab there is nothing to move, and with the button already
// up the drag is over; both count as success without doing anything.
Status App::drag_window(const std::string& label) {
  auto window = get_window(label);
  if (!window) return err(fmt::format("window not found: {}", label));
  if (!native_windows()) return {};
  // With swapped buttons the other button is the one that drags, so the swap setting picks which
  // is tested. The cursor is read before the capture is released, and the move loop starts from
  // that point.
  auto& drag = *native_drag_;
  if (!drag.button_down(drag.buttons_swapped())) return {};
  auto cursor = drag.cursor_position();
  if (!cursor) return err(cursor.error());
  if (auto released = drag.release_capture(); !released) return released;
  drag.run_move_loop(*window, *cursor);
  return {};
}


// ---- tray

std::shared_ptr<TrayIcon> App::create_tray(const std::string& id) {
  auto icon = std::make_shared<TrayIcon>(id);
  {
    // A second icon under the same id takes the first one's place in the map. The lock ends before
    // the desktop is asked to show the icon, so that call may come back into tray without a
    // deadlock.
    std::lock_guard lock(tray_mutex_);
    trays_[id] = icon;
  }
  if (services_.desktop_tray) services_.desktop_tray->show(icon);
  return icon;
}

std::shared_ptr<TrayIcon> App::tray(const std::string& id) const {
  std::lock_guard lock(tray_mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

// ---- global hotkeys

namespace {
constexpr std::string_view kNoHotkeyFacility = "global shortcut facility unavailable";

// Carries one call to the hotkey facility over to the main thread and waits for its answer. The
// job holds its own reference to the facility, and the caller's hotkey is captured by value, so
// neither depends on the caller's stack.
template <class Call>
Status on_main_thread_with_facility(App& app, const std::shared_ptr<platform::GlobalHotkeys>& facility, Call call) {
  if (!facility) return err(std::string(kNoHotkeyFacility));
  auto answer = app.run_on_main_thread_wait<Status>([facility, call] { return call(*facility); });
  // An empty answer means the job was refused or dropped, as happens to jobs still waiting when
  // run closes the queue. An error from the facility itself comes back through the last line
  // instead.
  if (!answer) return err("main thread event loop is gone");
  return *answer;
}
}  // namespace

Status App::register_global_hotkey(const platform::Hotkey& hotkey) {
  return on_main_thread_with_facility(*this, services_.global_hotkeys,
                                      [hotkey](platform::GlobalHotkeys& facility) { return facility.register_hotkey(hotkey); });
}

Status App::unregister_global_hotkey(const platform::Hotkey& hotkey) {
  return on_main_thread_with_facility(*this, services_.global_hotkeys,
                                      [hotkey](platform::GlobalHotkeys& facility) { return facility.unregister_hotkey(hotkey); });
}

// ---- process

void App::exit(int code) {
  // The code is stored before the loop is told to end, because run reads it as soon as the loop
  // returns.
  exit_code_ = code;
  main_queue_.stop();
  // With native windows the main thread sits in the presenter's loop, so stopping the queue alone
  // would not end it.
  if (services_.window_presenter) services_.window_presenter->quit();
}

void App::restart() {
  // The lock has to be free before the new copy starts; otherwise that copy would find a running
  // instance, hand over its arguments and exit.
  if (services_.single_instance) services_.single_instance->release();
  std::vector<std::string> args;
  // A failed start is logged and nothing more: this process ends with code 0 either way.
  if (auto spawned = platform::spawn_self(args); !spawned)
    log::error(kTarget, "shell: restart failed", {{"error", spawned.error()}});
  exit(0);
}

void App::add_test_probe(std::string name, std::function<Json()> probe) {
  std::lock_guard lock(observers_mutex_);
  // A probe added under a name already in use replaces the earlier one. state_snapshot calls the
  // probes on whichever thread asks for the state.
  probes_[std::move(name)] = std::move(probe);
}

// Refuses the action when test control is off, when the action or the name is empty, when the name
// is built in, and when it holds a slash: "tray/click" is refused for its slash, "reset" is
// accepted. Accepting a name again replaces the earlier action.
bool App::add_test_action(std::string name, TestAction action) {
  static const std::set<std::string, std::less<>> kBuiltIn = {"state", "shortcut", "tray", "focus", "emit", "channel", "exit", "window",
                                                              "monitors", "activation-guard", "hotkeys", "keys", "drag"};
  if (!options_.test_control_token || !action || name.empty() || name.find('/') != std::string::npos) return false;
  if (kBuiltIn.contains(name)) return false;
  std::lock_guard lock(observers_mutex_);
  test_actions_[std::move(name)] = std::move(action);
  return true;
}

// Has to be called on the thread that is to be the main one, as it records that thread's id before
// anything else. It returns the code given to exit, or 101 when a step before the loop fails.
int App::run(RunEventHandler on_run_event) {
  main_thread_id_ = std::this_thread::get_id();
  auto fail = [&](const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "Failed to setup app: %s\n", message.c_str());
    return 101;
  };
  if (!services_.web_host) return fail("no web host");
  // Both steps come before the first window. The presenter's reports need their sink, and the
  // waker lets a job posted from another thread interrupt the presenter's loop, which does not
  // watch the queue itself.
  if (auto presenter = services_.window_presenter) {
    attach_presenter();
    main_queue_.set_waker([presenter] { presenter->wake(); });
  }
  WebHostOptions host_options{options_.port, options_.test_control_token};
  // The host starts before the windows because their addresses are built from its origin, and a
  // native window is given its address when it is created.
  if (auto started = services_.web_host->start(*this, host_options); !started) return fail(started.error());
  for (const auto& config : context_.windows)
    if (auto created = create_window(config); !created) return fail(created.error());
  // Setup runs with the configured windows already in place, so it can look them up by label. The
  // loop has not started yet, so jobs queued from other threads wait until it does.
  if (handlers_.setup)
    if (auto done = handlers_.setup(*this); !done) return fail(done.error());
  if (on_run_event) on_run_event(*this, RunEvent{RunEventKind::Ready});

  if (auto presenter = services_.window_presenter) {
    presenter->run_loop([this] { main_queue_.run_pending(); });
  } else {
    main_queue_.run_until_stopped();
  }

  // The queue is still open while the exit handler runs, but the loop has ended: a job queued now
  // from another thread will be dropped.
  if (on_run_event) on_run_event(*this, RunEvent{RunEventKind::Exit, exit_code_.load()});
  // Jobs that never ran are dropped, closing their reply channels.
  main_queue_.close();
  return exit_code_.load();
}

// ---- web host delegate

std::optional<std::string> App::window_for_token(std::string_view token) {
  // Looks at every token without stopping at a match and compares with CRYPTO_memcmp, so the time
  // taken does not depend on how many leading bytes agree.
  std::lock_guard lock(windows_mutex_);
  std::optional<std::string> found;
  for (const auto& [label, known] : tokens_) {
    // The lengths must agree first, because the comparison reads token.size() bytes from both
    // texts.
    if (known.size() == token.size() && CRYPTO_memcmp(known.data(), token.data(), token.size()) == 0) found = label;
  }
  if (!found) return std::nullopt;
  // A token alone is not enough: its window must still be open. This covers the time between a
  // window's closing and forget_window removing the token.
  auto window = windows_.find(*found);
  if (window == windows_.end() || window->second->is_closed()) return std::nullopt;
  return found;
}

PageResponse App::page_request(const PageRequest& request) {
  if (context_.pages) return context_.pages(request);
  return PageResponse{404, "text/plain; charset=utf-8", "not found", {}};
}

// Commands that begin with "plugin:" go to the plugin router and the rest to the application's
// handler. When the one responsible is not set, the request is still answered, with an error, so
// the page is not left waiting.
void App::invoke(InvokeRequest request, InvokeReply reply) {
  if (request.command.starts_with("plugin:")) {
    if (handlers_.plugins_router) {
      handlers_.plugins_router(*this, std::move(request), std::move(reply));
      return;
    }
    reply(err(fmt::format("Command {} not allowed by ACL", request.command)));
    return;
  }
  if (handlers_.invoke) {
    handlers_.invoke(*this, std::move(request), std::move(reply));
    return;
  }
  reply(err(fmt::format("Command {} not found", request.command)));
}

void App::page_connected(const std::string& label) {
  log::debug(kTarget, "shell: page connected", {{"window", label}});
  std::lock_guard lock(windows_mutex_);
  // Raising the number makes a hide planned by an earlier disconnect out of date; see
  // hide_window_whose_page_is_gone.
  ++page_generations_[label];
}

void App::page_disconnected(const std::string& label) {
  log::debug(kTarget, "shell: page disconnected", {{"window", label}});
  // The page's handlers went with it.
  event_listeners(*this).forget_window(label);
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(windows_mutex_);
    // The new number identifies this disconnect. Starting from 0, a connect gives 1 and a
    // disconnect 2, which the timer remembers; a reload that reconnects in time makes it 3, and
    // the planned hide no longer matches.
    generation = ++page_generations_[label];
  }
  // A native window keeps its page: a disconnect is a reload or a crash
  // the window recovers from, never the user closing it.
  if (native_windows()) return;
  // A reload reconnects within moments; a closed tab does not.
  auto timer = std::make_shared<boost::asio::steady_timer>(runtime_ctx_, options_.page_gone_after);
  std::weak_ptr<App> weak = weak_from_this();
  // The handler holds the timer itself, since destroying the last reference at the end of this
  // function would cancel the wait. When the wait does end, the work moves to the main thread.
  timer->async_wait([weak, timer, label, generation](const boost::system::error_code& ec) {
    auto app = ec ? nullptr : weak.lock();
    if (!app) return;
    (void)app->run_on_main_thread([weak, label, generation] {
      if (auto alive = weak.lock()) alive->hide_window_whose_page_is_gone(label, generation);
    });
  });
}

// Runs on the main thread after the waiting time and asks everything afresh: the number must be
// unchanged, no page connected, and the window still open and visible.
void App::hide_window_whose_page_is_gone(const std::string& label, std::uint64_t generation) {
  {
    // The lock covers the number alone. It must be free again before get_window, which takes the
    // same mutex.
    std::lock_guard lock(windows_mutex_);
    if (page_generations_[label] != generation) return;
  }
  if (services_.web_host && services_.web_host->connected(label)) return;
  auto window = get_window(label);
  if (!window || !window->is_visible()) return;
  log::info(kTarget, "shell: the window's page is gone; the window counts as hidden", {{"window", label}});
  if (auto hidden = window->hide(); !hidden)
    log::warn(kTarget, "shell: hiding a window without a page failed (non-fatal)", {{"window", label}, {"error", hidden.error()}});
}

Json App::state_snapshot() const {
  Json windows = Json::array();
  // The local variable hides the method of the same name, hence the explicit this.
  for (const auto& window : this->windows()) {
    Json snapshot = Json::parse(nlohmann::json(window->snapshot()).dump());
    snapshot["page_connected"] = services_.web_host && services_.web_host->connected(window->label());
    // The page's address with its token; the control surface is token-guarded and loopback-only.
    snapshot["page_url"] = window_url(window->label());
    windows.push_back(std::move(snapshot));
  }
  Json trays = Json::array();
  {
    std::lock_guard lock(tray_mutex_);
    for (const auto& [id, icon] : trays_) trays.push_back(Json::parse(icon->snapshot().dump()));
  }
  Json plugins = Json::array();
  for (const auto& plugin : handlers_.plugins) plugins.push_back(plugin.name);
  Json probes = Json::object();
  std::map<std::string, std::function<Json()>> probe_copy;
  std::vector<std::string> opened;
  {
    // Probes and addresses are copied under the lock and the probes are run after it. A probe that
    // reaches record_opened_url or add_test_probe would otherwise deadlock.
    std::lock_guard lock(observers_mutex_);
    probe_copy = probes_;
    opened = opened_urls_;
  }
  for (const auto& [name, probe] : probe_copy) probes[name] = probe();
  // Stays null unless the simulated facility is in use, which lets a test tell the real desktop
  // apart from a simulation without registered hotkeys. The held keys below follow the same
  // pattern.
  Json hotkeys = nullptr;
  if (auto* simulated = dynamic_cast<platform::SimulatedGlobalHotkeys*>(services_.global_hotkeys.get())) hotkeys = simulated->snapshot();
  Json keys = nullptr;
  if (auto* simulated = dynamic_cast<platform::SimulatedKeyState*>(services_.key_state.get())) keys = platform::held_key_names(simulated->held());
  Json state = {{"windows", windows}, {"focus_owner", focus_->owner()}, {"trays", trays}, {"plugins", plugins},
                {"opened_urls", opened}, {"probes", probes}, {"global_hotkeys", hotkeys}, {"held_keys", keys}};
  // How the windows are shown, and with native windows what the desktop holds.
  state["presentation"] = native_windows() ? "native" : "browser";
  if (auto presenter = services_.window_presenter) state["native"] = Json::parse(presenter->snapshot().dump());
  // Entries from the window model are merged in last and replace earlier ones of the same name.
  state.update(window_model_state(*this));
  return state;
}

// Answers one request of the test control surface. An empty body is treated as an empty object, so
// the routes below can look up fields without checking for that case.
Result<Json> App::test_control(const TestControlRequest& request) {
  Json body = Json::object();
  if (!request.body.empty()) {
    if (!json_depth_within(request.body)) return err("body is nested too deeply");
    // With exceptions turned off, unreadable text yields a discarded value, which the next line
    // turns into an error together with arrays, numbers and other non-objects.
    body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return err("body must be a JSON object");
  }
  if (request.method == "GET" && request.path == "/state") return state_snapshot();
  // An empty result means the path is not one of the window routes, and the search goes on here;
  // an error from a window route counts as handled and is returned.
  if (auto handled = window_test_control(*this, request.method, request.path, body)) return std::move(*handled);
  if (request.method != "POST") return err("unknown control request");
  if (request.path == "/shortcut") {
    // {id | accelerator, state}: a press or release of a global hotkey.
    std::uint32_t id = 0;
    // An accelerator wins when both fields are sent. A plain id must be a whole number without a
    // sign, so -1 and 1.5 are refused.
    if (body.contains("accelerator")) {
      auto hotkey = hotkey_from_body(body);
      if (!hotkey) return err(hotkey.error());
      id = platform::hotkey_id(*hotkey);
    } else if (body.contains("id") && body["id"].is_number_unsigned()) {
      id = body["id"].get<std::uint32_t>();
    } else {
      return err("id must be an unsigned number, or accelerator an accelerator text");
    }
    auto state = parse_shortcut_state(body);
    if (!state) return err(state.error());
    if (auto* simulated = dynamic_cast<platform::SimulatedGlobalHotkeys*>(services_.global_hotkeys.get())) {
      // Like the desktop: only a hotkey the program holds is delivered.
      if (!simulated->deliver(id, *state)) return err("hotkey is not registered");
      return Json{{"ok", true}};
    }
    // Without the simulated facility the handler is called directly, with no check that the hotkey
    // is registered.
    if (!handlers_.global_shortcut) return err("no global shortcut handler");
    handlers_.global_shortcut(*this, id, *state);
    return Json{{"ok", true}};
  }
  if (request.path == "/hotkeys") {
    // {accelerator, held_elsewhere?, register_failure?, unregister_failure?}:
    // what the desktop does to one hotkey of the simulated facility.
    auto* simulated = dynamic_cast<platform::SimulatedGlobalHotkeys*>(services_.global_hotkeys.get());
    if (!simulated) return err("global hotkeys are not simulated");
    auto hotkey = hotkey_from_body(body);
    if (!hotkey) return err(hotkey.error());
    // The fields are applied one after another, so an error in a later field leaves the earlier
    // ones in force.
    if (body.contains("held_elsewhere")) {
      if (!body["held_elsewhere"].is_boolean()) return err("held_elsewhere must be a boolean");
      simulated->hold_elsewhere(*hotkey, body["held_elsewhere"].get<bool>());
    }
    // A missing key changes nothing, null passes on an empty failure, and a text passes on that
    // text as the failure.
    for (const auto* key : {"register_failure", "unregister_failure"}) {
      if (!body.contains(key)) continue;
      if (!body[key].is_null() && !body[key].is_string()) return err(fmt::format("{} must be a text or null", key));
      std::optional<std::string> failure;
      if (body[key].is_string()) failure = body[key].get<std::string>();
      if (std::string_view(key) == "register_failure") simulated->fail_register(*hotkey, failure);
      else simulated->fail_unregister(*hotkey, failure);
    }
    return simulated->snapshot();
  }
  if (request.path == "/keys") {
    // {held: [key names]}: the keys the simulated key state reports as down.
    auto* simulated = dynamic_cast<platform::SimulatedKeyState*>(services_.key_state.get());
    if (!simulated) return err("the key state is not simulated");
    if (!body.contains("held") || !body["held"].is_array()) return err("held must be an array of key names");
    platform::HeldKeys keys;
    // The names are gathered into a separate set first, so one unknown name rejects the request
    // and leaves the simulated keys as they were.
    for (const auto& name : body["held"])
      if (!name.is_string() || !platform::hold_key_by_name(keys, name.get<std::string>())) return err("unknown key name");
    simulated->set(keys);
    return Json{{"held", platform::held_key_names(keys)}};
  }
  if (request.path == "/tray/click" || request.path == "/tray/menu") {
    // A request may leave out the icon's id and the kind of click; they default to "briva-tray"
    // and a left click.
    auto icon = tray(body.value("tray", std::string("briva-tray")));
    if (!icon) return err("no such tray icon");
    if (request.path == "/tray/menu") {
      if (!icon->menu_event(body.value("id", std::string()))) return err("no such enabled menu item");
    } else {
      auto click = parse_click(body);
      if (!click) return err(click.error());
      icon->icon_event(*click);
    }
    return Json{{"ok", true}};
  }
  if (request.path == "/focus") {
    // The external field takes precedence when a window is named as well.
    if (body.contains("external")) focus_->focus_external(body.value("external", std::string()));
    else if (auto window = get_window(body.value("window", std::string()))) (void)window->set_focus();
    else return err("focus needs external or an existing window");
    return Json{{"ok", true}};
  }
  if (request.path == "/emit") {
    // {target?, event, payload}: an event from the program, to all windows or one.
    if (!body.contains("event") || !body["event"].is_string() || !valid_event_name(body["event"].get<std::string>()))
      return err("event must be an event name");
    // An event without a payload is sent with null, and a missing or null target means all
    // windows.
    const Json payload = body.contains("payload") ? body["payload"] : Json(nullptr);
    if (!body.contains("target") || body["target"].is_null()) emit(body["event"].get<std::string>(), payload);
    else if (body["target"].is_string()) emit_to(body["target"].get<std::string>(), body["event"].get<std::string>(), payload);
    else return err("target must be a window label");
    return Json{{"ok", true}};
  }
  if (request.path == "/channel") {
    // {window, channel, messages}: the messages over a page's channel, then its end.
    if (!body.contains("window") || !body["window"].is_string()) return err("window must be a window label");
    if (!body.contains("channel") || !body["channel"].is_string()) return err("channel must be a channel reference");
    if (!body.contains("messages") || !body["messages"].is_array()) return err("messages must be an array");
    auto channel = PageChannel::from_reference(shared_from_this(), body["window"].get<std::string>(),
                                               body["channel"].get<std::string>());
    if (!channel) return err(channel.error());
    for (const auto& message : body["messages"])
      if (auto sent = (*channel)->send(message); !sent) return err(sent.error());
    (*channel)->close();
    // A message that fails returns early, so reaching this point means the whole array was sent
    // and its size is the count.
    return Json{{"ok", true}, {"sent", body["messages"].size()}};
  }
  if (request.path == "/exit") {
    // Leave time for this reply to be written before the process ends.
    auto timer = std::make_shared<boost::asio::steady_timer>(runtime_ctx_, std::chrono::milliseconds(100));
    // The handler keeps the timer alive past this function's return. A body without a code ends
    // the program with 0.
    timer->async_wait([this, timer, code = body.value("code", 0)](const boost::system::error_code&) { exit(code); });
    return Json{{"ok", true}};
  }
  // A path of one character has no name after the slash. For "/reset" the slash is dropped and
  // "reset" is looked up, the form in which add_test_action stored it.
  if (request.path.size() > 1) {
    // Routes the application registered (add_test_action).
    TestAction action;
    {
      std::lock_guard lock(observers_mutex_);
      if (auto found = test_actions_.find(std::string_view(request.path).substr(1)); found != test_actions_.end()) action = found->second;
    }
    // The action was copied out, so it runs without the lock and may itself add probes or actions.
    if (action) return action(body);
  }
  return err("unknown control request");
}

// ---- builder

AppBuilder& AppBuilder::plugin(Plugin plugin) {
  // Plugins add up in the order of the calls, and state_snapshot lists them in that order; the
  // other setters keep just the last value given.
  handlers_.plugins.push_back(std::move(plugin));
  return *this;
}
AppBuilder& AppBuilder::on_single_instance(SingleInstanceHandler handler) {
  handlers_.single_instance = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::on_global_shortcut(ShortcutHandler handler) {
  handlers_.global_shortcut = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  handlers_.window_event = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupFn setup) {
  handlers_.setup = std::move(setup);
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  handlers_.invoke = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::plugin_router(PluginRouter router) {
  handlers_.plugins_router = std::move(router);
  return *this;
}
AppBuilder& AppBuilder::options(ShellOptions options) {
  options_ = std::move(options);
  return *this;
}

// Builds the app in three steps: check the services, settle the single instance, construct. The
// handlers and options are moved out of the builder, so one builder serves for one app.
Result<std::shared_ptr<App>> AppBuilder::build(Context context, platform::Services services, std::vector<std::string> args) {
  if (!services.web_host || !services.opener || !services.paths) return err("platform services are incomplete");
  // The single-instance hand-over comes first: a second launch must not
  // start anything else.
  auto app_slot = std::make_shared<std::weak_ptr<App>>();
  // The callback is registered before the app exists, so both share a weak slot that is filled at
  // the end. A launch that arrives earlier finds it empty and gets an empty answer. The mutex is
  // needed because the listener's thread reads the slot while this one writes it.
  auto pending = std::make_shared<std::mutex>();
  if (services.single_instance) {
    platform::InstanceHandover self{std::move(args), {}};
    // Without PWD in the environment the working directory is handed over as an empty text.
    if (auto cwd = std::getenv("PWD")) self.cwd = cwd;
    // The callback needs its own copy, because handlers_ is moved into the app below while the
    // callback lives on.
    auto handler = handlers_.single_instance;
    auto acquired = services.single_instance->acquire(self, [app_slot, pending, handler](platform::InstanceHandover handover) {
      std::shared_ptr<App> app;
      {
        std::lock_guard lock(*pending);
        app = app_slot->lock();
      }
      // Runs on the listener's thread and not on the main one. The strong reference taken above
      // keeps the app alive until the handler has returned.
      if (app && handler) return handler(*app, std::move(handover));
      return std::string();
    });
    if (!acquired) return err("single instance: " + acquired.error());
    if (*acquired == platform::SingleInstance::Role::Secondary) {
      // The running instance's answer (its home window's URL) is for the user.
      if (auto notice = services.single_instance->primary_notice(); !notice.empty()) std::cout << notice << '\n';
      // _Exit neither flushes the streams nor runs destructors, so without these calls the notice
      // could be lost when the output is buffered.
      std::cout.flush();
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(0);
    }
  }
  // The app has to be owned by a shared pointer, since its callbacks are built on weak_from_this
  // and would otherwise find no app.
  auto app = std::make_shared<App>(std::move(context), std::move(handlers_), std::move(services), std::move(options_));
  {
    std::lock_guard lock(*pending);
    *app_slot = app;
  }
  return app;
}

}  // namespace briva::shell
