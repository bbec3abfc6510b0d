// Native windows on X11 (also XWayland): one GTK 3 window per program
// window, each showing its page in a WebKitGTK web view. The views share one
// ephemeral web context (nothing with a window's token reaches the disk)
// and one web process. GTK's loop is the main thread's loop.
#include "platform/services.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>
// Xlib's macro would hide the program's own Status.
#undef Status

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/linux/process_spawn.hpp"

namespace briva::platform {

namespace {

using shell::CursorPoint;
using shell::DragRect;
using shell::NativeWindowTarget;
using shell::PhysicalPosition;
using shell::PhysicalSize;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "briva_assistant_lib::shell::native";
// Runs in a world of its own, out of the pages' reach: resolves once the
// page has drawn a frame.
constexpr std::string_view kPaintedProbe =
    "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return true;";
constexpr std::string_view kShellWorld = "briva-shell";
// A move or resize the window manager has not shown after this long was
// refused or changed by it: the desktop's geometry counts again.
constexpr auto kSettleAfter = std::chrono::milliseconds(500);
// Longer than kSettleAfter on purpose: settle() gives up without a new timer when less than 500 ms
// have passed, so a check at 600 ms finds its own request old enough.
constexpr guint kSettleCheckMs = 600;
constexpr guint kDragPollMs = 10;
// _NET_WM_MOVERESIZE_CANCEL
constexpr long kMoveResizeCancel = 11;

// GTK counts in app pixels, the model in physical ones. At scale 2 an x of 100 becomes 200; halves
// round away from zero.
std::int32_t to_physical(double app_pixels, int scale) { return static_cast<std::int32_t>(std::lround(app_pixels * scale)); }
// The way back rounds too: 101 physical pixels at scale 2 are 50.5, which becomes 51 and would
// return as 102.
int to_app(std::int64_t physical, int scale) { return static_cast<int>(std::lround(static_cast<double>(physical) / scale)); }

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A link a page may hand to the opener: the addresses a browser tab would follow.
bool for_the_opener(std::string_view address) {
  // Matched by exact lower-case prefix. An address of another scheme, such as file: or
  // javascript:, fits none of these, and decide() then only logs the refusal.
  return starts_with(address, "http://") || starts_with(address, "https://") || starts_with(address, "mailto:") ||
         starts_with(address, "tel:");
}

// Whether the web engine's sandbox can start here: bubblewrap makes the
// namespaces it would make for a web process.
Status sandbox_starts() {
  SpawnRequest probe{"bwrap",
                     {"bwrap", "--ro-bind", "/", "/", "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-net",
                      "--unshare-user-try", "--unshare-cgroup-try", "--die-with-parent", "/bin/true"},
                     true,
                     "sandbox probe"};
  auto ended = spawn_and_wait(probe, std::chrono::seconds(5));
  // The result has two layers, which must be opened in this order: an error means the probe could
  // not be started, an empty inner value that it was still running after five seconds. Only past
  // both is there a signal or an exit code to read.
  if (!ended) return err(ended.error());
  if (!*ended) return err("bwrap did not answer within 5 s");
  if ((*ended)->signal != 0) return err(fmt::format("bwrap ended by signal {}", (*ended)->signal));
  if ((*ended)->exit_code != 0) return err(fmt::format("bwrap cannot make the sandbox's namespaces (exit {})", (*ended)->exit_code));
  return {};
}

class GtkWindows;

// The record of one window, used on the main thread. GTK and WebKit signal handlers hold a plain
// pointer to it, so its address must not change while the widget lives; windows_ therefore holds
// it through a unique_ptr. Callbacks that run later from a timer or a script carry label and id
// instead and look the record up again.
struct NativeWindow {
  GtkWindows* owner = nullptr;
  std::string label;
  std::uint64_t id = 0;  // tells a re-created window from its predecessor
  std::string url;
  std::string page_prefix;  // the window's own pages: everything under its token
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The base that apply() compares a new target with. It also follows changes made by the desktop,
  // in configured() and state_changed(), so that a later target is compared with what is really
  // shown.
  NativeWindowTarget applied;  // what the desktop was last asked to show
  // Follows the map and unmap events, not the request to show, so it can lag behind
  // applied.visible.
  bool mapped = false;
  bool active = false;
  bool loaded = false;
  bool painted = false;
  // Counted from the construction of GtkWindows; it means something only once painted is true, and
  // snapshot() gives null before that.
  double painted_after_ms = 0;
  int crashes = 0;
  GdkWindowState state{};
  // Moves and sizes asked of the window manager and not yet seen.
  std::deque<PhysicalPosition> pending_positions;
  // Both queues run from oldest to newest request. A seen value settles its own entry and the
  // older ones before it.
  std::deque<PhysicalSize> pending_sizes;
  // The time of the latest request, shared by both queues: a new move also gives a resize still
  // under way another 500 ms.
  Clock::time_point pending_since{};
  PhysicalPosition seen_position{};
  PhysicalSize seen_size{};
  bool seen = false;
};

// Carries the model's wishes to GTK and the desktop's events back to the model. Wishes come in
// through create(), apply() and destroy(); events leave through the callbacks in sink_, each
// tested before use since it may be empty. GTK calls belong to the main thread; wake() may come
// from another one, as it touches only an atomic flag and adds an idle source. The object must be
// owned by a shared_ptr, because pointer() hands out itself, and it must outlive the signals and
// timers that hold its plain address.
class GtkWindows final : public shell::WindowPresenter, public shell::DesktopPointer, public std::enable_shared_from_this<GtkWindows> {
 public:
  // Takes no references of its own: the ones start_native_windows holds on the context and the
  // root view pass to this object.
  GtkWindows(NativeWindowsOptions options, WebKitWebContext* context, WebKitWebView* root_view)
      : options_(std::move(options)), context_(context), root_view_(root_view), loop_(g_main_loop_new(nullptr, FALSE)),
        started_(Clock::now()) {}

  std::string description() const override {
    return fmt::format("GTK {}.{}.{} and WebKitGTK {}.{}.{} on {}", gtk_get_major_version(), gtk_get_minor_version(),
                       gtk_get_micro_version(), webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version(),
                       gdk_display_get_name(gdk_display_get_default()));
  }

  // The sink is stored first because report_monitors() does nothing without it. The call at the
  // end gives the model its first monitor list, which no signal would bring.
  void attach(shell::PresenterSink sink) override {
    sink_ = std::move(sink);
    GdkDisplay* display = gdk_display_get_default();
    auto reread = +[](GdkDisplay*, GdkMonitor*, gpointer self) { static_cast<GtkWindows*>(self)->report_monitors(); };
    // These handlers do not look at which monitor came or went; each sends the full list again.
    g_signal_connect(display, "monitor-added", G_CALLBACK(reread), this);
    g_signal_connect(display, "monitor-removed", G_CALLBACK(reread), this);
    g_signal_connect(gdk_display_get_default_screen(display), "monitors-changed",
                     G_CALLBACK(+[](GdkScreen*, gpointer self) { static_cast<GtkWindows*>(self)->report_monitors(); }), this);
    report_monitors();
  }

  Status create(const std::string& label, const std::string& url, const NativeWindowTarget& target) override;
  void apply(const std::string& label, const NativeWindowTarget& target, bool activate) override;
  void destroy(const std::string& label) override;
  std::shared_ptr<shell::DesktopPointer> pointer() override { return shared_from_this(); }
  // Any thread: the facts as the main thread last noted them.
  nlohmann::json snapshot() const override;

  void run_loop(std::function<void()> serve_jobs) override {
    serve_jobs_ = std::move(serve_jobs);
    wake();  // jobs queued before the loop ran
    // A quit() that came before the loop ran would otherwise be lost, since g_main_loop_run marks
    // the loop as running again. The idle source that quit() adds covers a request arriving
    // between this test and the run.
    if (!quit_requested_.load()) g_main_loop_run(loop_);
  }
  void wake() override {
    // Many calls collapse into one idle callback: exchange returns the old value, so only the call
    // that turns the flag from false to true adds a source.
    if (wake_pending_.exchange(true)) return;
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkWindows::on_wake, this, nullptr);
  }
  void quit() override {
    // The flag serves a loop not yet started, the direct call a running one, and the high-priority
    // source a loop that starts in between.
    quit_requested_ = true;
    g_main_loop_quit(loop_);
    // Also once the loop runs, should it not run yet.
    g_idle_add_full(G_PRIORITY_HIGH, +[](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_, nullptr);
  }

  // ---- DesktopPointer: X maps the buttons itself, so the primary one is
  // always button 1.
  bool buttons_swapped() const override { return false; }
  // Without a pointer device the mask is zero, so the button counts as released; run_move_loop()
  // then sees the end of the drag rather than waiting for it.
  bool button_down(bool right) const override {
    return (pointer_mask() & (right ? GDK_BUTTON3_MASK : GDK_BUTTON1_MASK)) != 0;
  }
  Result<CursorPoint> cursor_position() const override {
    GdkDevice* device = pointer_device();
    if (device == nullptr) return err("no pointer device");
    gint x = 0, y = 0;
    gdk_device_get_position(device, nullptr, &x, &y);
    // GDK on X11 uses one scale for the whole screen, so that of the first monitor fits the
    // pointer wherever it is.
    const int scale = screen_scale();
    return CursorPoint{to_physical(x, scale), to_physical(y, scale)};
  }
  Status release_capture() override {
    // The web view holds the press's grab; the window manager needs the pointer.
    if (GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default())) gdk_seat_ungrab(seat);
    return {};
  }
  void run_move_loop(const std::string& label, CursorPoint cursor, Moving moving) override;
  void automation_started(WebKitAutomationSession* session);

 private:
  static gboolean on_wake(gpointer self) {
    auto* windows = static_cast<GtkWindows*>(self);
    // Cleared before the jobs run: a job queued while they are being served then adds a new
    // callback. Cleared afterwards, that wake() could be swallowed and the job left waiting.
    windows->wake_pending_ = false;
    if (windows->serve_jobs_) windows->serve_jobs_();
    return G_SOURCE_REMOVE;
  }

  NativeWindow* find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  // For callbacks that may outlive their window. If "main" was destroyed and created again, its id
  // went from, say, 3 to 4, and a callback that still carries 3 gets nullptr instead of acting on
  // the successor.
  NativeWindow* find(const std::string& label, std::uint64_t id) {
    auto* window = find(label);
    return window != nullptr && window->id == id ? window : nullptr;
  }

  static GdkDevice* pointer_device() {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    return seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  }
  static GdkModifierType pointer_mask() {
    GdkDevice* device = pointer_device();
    GdkModifierType mask{};
    if (device != nullptr) gdk_device_get_state(device, gdk_get_default_root_window(), nullptr, &mask);
    return mask;
  }
  static int screen_scale() {
    GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
    return monitor != nullptr ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
  }
  static int scale_of(const NativeWindow& w) { return std::max(1, gtk_widget_get_scale_factor(w.window)); }

  void report_monitors();
  void connect_window_signals(NativeWindow& w);
  void connect_view_signals(NativeWindow& w);
  WebKitWebView* make_view(bool transparent);
  void apply_geometry_hints(NativeWindow& w, const NativeWindowTarget& target);
  void apply_input_shape(NativeWindow& w);
  void request_geometry(NativeWindow& w, const NativeWindowTarget& target);
  void show(NativeWindow& w, bool activate);
  // The frame's place and the content's size as the desktop has them now.
  std::pair<PhysicalPosition, PhysicalSize> desktop_geometry(const NativeWindow& w) const;
  void configured(NativeWindow& w);
  void settle_later(NativeWindow& w);
  void settle(NativeWindow& w);
  void focus_changed(NativeWindow& w, bool active);
  void state_changed(NativeWindow& w, GdkWindowState state);
  void probe_painted(NativeWindow& w);
  bool decide(NativeWindow& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event, WebKitHitTestResult* hit, gpointer data);
  void cancel_window_manager_move(NativeWindow& w);
  // Notes the window's facts for snapshot().
  void note(const NativeWindow& w);

  NativeWindowsOptions options_;
  WebKitWebContext* context_;
  // Loaded at start to see the engine run; every page's view is related to
  // it, so all share its web process.
  WebKitWebView* root_view_;
  GMainLoop* loop_;
  const Clock::time_point started_;
  shell::PresenterSink sink_;
  std::function<void()> serve_jobs_;
  std::atomic<bool> wake_pending_{false};
  std::atomic<bool> quit_requested_{false};
  // Owns the records. Its lookups take no lock, so it is for the main thread alone; other threads
  // get the copies in facts_.
  std::map<std::string, std::unique_ptr<NativeWindow>> windows_;
  std::uint64_t next_id_ = 1;
  // True while the timer of focus_changed() is pending, so several windows losing focus together
  // start one check.
  bool focus_check_pending_ = false;
  std::vector<GtkWidget*> automation_windows_;
  // Guards facts_ and nothing else. It is mutable so that the const snapshot() can lock it.
  mutable std::mutex facts_mutex_;
  std::map<std::string, nlohmann::json> facts_;
};

// Sends the complete list each time, so the model can replace what it had instead of working out a
// difference.
void GtkWindows::report_monitors() {
  if (!sink_.monitors_changed) return;
  GdkDisplay* display = gdk_display_get_default();
  std::vector<shell::Monitor> monitors;
  std::optional<std::size_t> primary;
  GdkMonitor* primary_monitor = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle bounds{}, work{};
    gdk_monitor_get_geometry(monitor, &bounds);
    gdk_monitor_get_workarea(monitor, &work);
    // Position and size are both scaled: 1920 by 1080 app pixels at scale 2 are reported as 3840
    // by 2160.
    auto rect = [scale](const GdkRectangle& r) {
      return shell::PhysicalRect{to_physical(r.x, scale), to_physical(r.y, scale), static_cast<std::uint32_t>(to_physical(r.width, scale)),
                                 static_cast<std::uint32_t>(to_physical(r.height, scale))};
    };
    const char* model = gdk_monitor_get_model(monitor);
    // Without a model name the first monitor is "MONITOR-1". The number appended below keeps two
    // monitors of the same model apart.
    std::string name = model != nullptr && *model != '\0' ? model : "MONITOR";
    name += fmt::format("-{}", i + 1);
    // The index into the list being built, not i: a null monitor skipped above would make the two
    // differ.
    if (monitor == primary_monitor) primary = monitors.size();
    monitors.push_back(shell::Monitor{name, rect(bounds), rect(work), static_cast<double>(scale)});
  }
  // X names no primary monitor unless told: the first one stands in.
  if (!primary && !monitors.empty()) primary = 0;
  sink_.monitors_changed(std::move(monitors), primary);
}

WebKitWebView* GtkWindows::make_view(bool transparent) {
  // A related view shares the root view's context, settings and web process.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", root_view_, nullptr));
  // The view paints an opaque background by default, which would cover a transparent window. The
  // returned view has a floating reference, which the container it is added to takes over.
  if (transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  return view;
}

// Builds the window hidden and starts its page at once, so the page can load before apply() shows
// the window. A label already in use is replaced: the old window is destroyed and the new record
// gets a fresh id.
Status GtkWindows::create(const std::string& label, const std::string& url, const NativeWindowTarget& target) {
  if (find(label) != nullptr) destroy(label);
  auto owned = std::make_unique<NativeWindow>();
  NativeWindow& w = *owned;
  w.owner = this;
  w.label = label;
  w.id = next_id_++;
  w.url = url;
  // Everything up to and including the last slash: "a/b/index.html" gives "a/b/". decide() lets
  // the page move within this prefix only, apart from the empty frames.
  w.page_prefix = url.substr(0, url.rfind('/') + 1);

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w.window);
  gtk_window_set_title(window, target.title.c_str());
  gtk_window_set_role(window, label.c_str());
  gtk_window_set_decorated(window, target.decorations ? TRUE : FALSE);
  if (target.transparent) {
    // The visual with an alpha channel has to be set before the window is realized. Marking it
    // app-paintable keeps GTK from drawing its theme background behind the view.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w.window))) gtk_widget_set_visual(w.window, visual);
    gtk_widget_set_app_paintable(w.window, TRUE);
  }
  const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
  // Sizes are held to at least 1, as GTK accepts no default size of zero: one physical pixel at
  // scale 3 would round to 0.
  gtk_window_set_default_size(window, std::max(1, to_app(target.size.width, scale)), std::max(1, to_app(target.size.height, scale)));
  gtk_window_move(window, to_app(target.position.x, scale), to_app(target.position.y, scale));

  w.view = make_view(target.transparent);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));
  connect_window_signals(w);
  connect_view_signals(w);

  // Every setting but visibility, then the page: it runs from now on.
  NativeWindowTarget hidden = target;
  // These three are recorded as off although the target may want them, because nothing here
  // carries them out. The first apply() with the same target then sees a difference and shows,
  // minimizes or maximizes the window.
  hidden.visible = false;
  hidden.minimized = false;
  hidden.maximized = false;
  w.applied = hidden;
  w.applied.title = target.title;
  gtk_window_set_keep_above(window, target.always_on_top ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window, target.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(window, target.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_accept_focus(window, target.focusable ? TRUE : FALSE);
  apply_geometry_hints(w, target);
  // Realizing creates the X window without mapping it. The input shape needs that surface, and
  // note() can then record its number while the window is still hidden. apply_input_shape() reads
  // w.applied, which is why it was filled above.
  gtk_widget_realize(w.window);
  apply_input_shape(w);
  webkit_web_view_load_uri(w.view, url.c_str());
  note(w);
  // Moving the unique_ptr leaves the record where it is, so w and the pointers given to the signal
  // handlers stay valid.
  windows_[label] = std::move(owned);
  log::debug(kTarget, "native windows: window created", {{"window", label}});
  return {};
}

void GtkWindows::destroy(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // The record leaves the map before its widget is destroyed, so lookups no longer find it, but it
  // lives until the end of this function. Handlers that run during gtk_widget_destroy still get a
  // valid pointer.
  auto owned = std::move(it->second);
  windows_.erase(it);
  {
    std::lock_guard lock(facts_mutex_);
    facts_.erase(label);
  }
  // The widget's signals go with it, before the record does.
  gtk_widget_destroy(owned->window);
}

// Each handler receives the record as its data; the plus sign turns a lambda without captures into
// the function pointer GLib needs. Handlers that return FALSE let GTK go on with its own handling
// of the event.
void GtkWindows::connect_window_signals(NativeWindow& window) {
  g_signal_connect(window.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    auto& w = *static_cast<NativeWindow*>(data);
    // Closed by the user: the model hides it; the window and its page stay.
    if (w.owner->sink_.close_requested) w.owner->sink_.close_requested(w.label);
    // TRUE stops GTK's default answer to a close request, which is to destroy the window.
    return TRUE;
  }), &window);
  g_signal_connect(window.window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer data) -> gboolean {
    auto& w = *static_cast<NativeWindow*>(data);
    w.owner->configured(w);
    return FALSE;
  }), &window);
  g_signal_connect(window.window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    auto& w = *static_cast<NativeWindow*>(data);
    w.mapped = true;
    // configured() ignores events of an unmapped window, so the geometry is read here, when the
    // window appears.
    w.owner->configured(w);
    w.owner->note(w);
    // A paint probe needs both a finished page and a mapped window. Either can come last, so this
    // handler and the one for load-changed each test for the other half.
    if (w.loaded && !w.painted) w.owner->probe_painted(w);
    return FALSE;
  }), &window);
  g_signal_connect(window.window, "unmap-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    auto& w = *static_cast<NativeWindow*>(data);
    w.mapped = false;
    w.owner->note(w);
    return FALSE;
  }), &window);
  g_signal_connect(window.window, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
    auto& w = *static_cast<NativeWindow*>(data);
    w.owner->state_changed(w, event->new_window_state);
    return FALSE;
  }), &window);
  g_signal_connect(window.window, "notify::is-active", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
    auto& w = *static_cast<NativeWindow*>(data);
    w.owner->focus_changed(w, gtk_window_is_active(GTK_WINDOW(object)) != FALSE);
  }), &window);
  g_signal_connect(window.window, "realize", G_CALLBACK(+[](GtkWidget*, gpointer data) {
    // A widget realized again gets a new surface without the old input shape, so the shape has to
    // be set again.
    auto& w = *static_cast<NativeWindow*>(data);
    w.owner->apply_input_shape(w);
  }), &window);
}

void GtkWindows::connect_view_signals(NativeWindow& window) {
  g_signal_connect(window.view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                     auto& w = *static_cast<NativeWindow*>(data);
                     return w.owner->decide(w, decision, type) ? TRUE : FALSE;
                   }),
                   &window);
  g_signal_connect(window.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& w = *static_cast<NativeWindow*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    w.loaded = true;
    w.owner->note(w);
    // The counterpart of the test in the map handler: here the window was mapped before its page
    // had finished.
    if (w.mapped && !w.painted) w.owner->probe_painted(w);
  }), &window);
  g_signal_connect(window.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                     auto& w = *static_cast<NativeWindow*>(data);
                     ++w.crashes;
                     w.owner->note(w);
                     log::warn(kTarget, "native windows: the page's web process ended; loading the page again",
                               {{"window", w.label}, {"reason", static_cast<int>(reason)}});
                     // Its page comes back where it was, in a new web process.
                     struct Again {
                       GtkWindows* owner;
                       std::string label;
                       std::uint64_t id;
                     };
                     // The reload waits one second, so a page that ends its process at once does
                     // not reload in a tight circle. The window may be gone by then, hence the
                     // lookup by label and id. The last function frees the request when the source
                     // is removed.
                     g_timeout_add_full(G_PRIORITY_DEFAULT, 1000, +[](gpointer pending) -> gboolean {
                       auto* again = static_cast<Again*>(pending);
                       if (auto* reloaded = again->owner->find(again->label, again->id)) webkit_web_view_load_uri(reloaded->view, reloaded->url.c_str());
                       return G_SOURCE_REMOVE;
                     }, new Again{w.owner, w.label, w.id}, +[](gpointer pending) { delete static_cast<Again*>(pending); });
                   }),
                   &window);
  g_signal_connect(window.view, "context-menu", G_CALLBACK(&GtkWindows::on_context_menu), &window);
}

// Takes out of WebKit's menu whatever is not on the list below. With developer tools enabled, the
// entry that inspects an element stays as well.
gboolean GtkWindows::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  auto& w = *static_cast<NativeWindow*>(data);
  // Editing only: nothing that leaves or reloads the page.
  static constexpr WebKitContextMenuAction kKept[] = {
      WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
      WEBKIT_CONTEXT_MENU_ACTION_DELETE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
      WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
      WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS};
  const bool inspector = w.owner->options_.developer_tools;
  bool any = false;
  // A copy of the list, because removing an entry changes the menu's own list during the walk.
  // Only the links are copied; the items still belong to the menu, so g_list_free is enough.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* item = items; item != nullptr; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    // Separators are left in place but do not count as content, so a menu with nothing but
    // separators is not shown.
    if (webkit_context_menu_item_is_separator(entry)) continue;
    const auto action = webkit_context_menu_item_get_stock_action(entry);
    bool kept = inspector && action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT;
    for (auto allowed : kKept) kept = kept || action == allowed;
    if (kept) any = true;
    else webkit_context_menu_remove(menu, entry);
  }
  g_list_free(items);
  // For this signal TRUE means that no menu is shown, so it is returned when nothing useful
  // remained.
  return any ? FALSE : TRUE;
}

// Returns true when the decision has been taken here, whether to load or to refuse, and false to
// leave it to WebKit.
bool GtkWindows::decide(NativeWindow& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  // Decisions about responses are left to WebKit; the cast below fits only the two navigation
  // types.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return false;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = raw != nullptr ? raw : "";
  // The window's own pages and the empty frames a page makes for itself.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (starts_with(address, w.page_prefix) || address == "about:blank" || address == "about:srcdoc")) {
    webkit_policy_decision_use(decision);
    return true;
  }
  // Requests for a new window arrive here even for the window's own pages, as only plain
  // navigations may pass above. The load is refused before anything else happens to the address.
  webkit_policy_decision_ignore(decision);
  // Somewhere else: the opener's business, as a link in a browser tab would be.
  if (for_the_opener(address) && sink_.open_outside) sink_.open_outside(w.label, address);
  else log::debug(kTarget, "native windows: a navigation away from the page was refused", {{"window", w.label}});
  return true;
}

// Sets the size limits the window manager applies. target.size is in physical pixels and is
// converted, while min_size and max_size are used as app pixels without scaling.
void GtkWindows::apply_geometry_hints(NativeWindow& w, const NativeWindowTarget& target) {
  GdkGeometry geometry{};
  int hints = 0;
  if (!target.resizable) {
    // Not resizable by the user: its frame keeps the size the program gave
    // it. (GTK's own fixed size would keep the first size for good.)
    const int scale = scale_of(w);
    // Equal minimum and maximum pin the size: at scale 2 a target 800 wide gives 400 for both.
    // They must be set anew whenever the program changes the size, which request_geometry() does.
    geometry.min_width = geometry.max_width = std::max(1, to_app(target.size.width, scale));
    geometry.min_height = geometry.max_height = std::max(1, to_app(target.size.height, scale));
    hints = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  } else if (target.min_size) {
    // The minimum is rounded up and, further down, the maximum down, so whole pixels stay within
    // the limits: 300.2 becomes 301 and 800.7 becomes 800.
    geometry.min_width = static_cast<int>(std::ceil(target.min_size->width));
    geometry.min_height = static_cast<int>(std::ceil(target.min_size->height));
    hints |= GDK_HINT_MIN_SIZE;
  }
  // A maximum with a zero side counts as no maximum.
  if (target.resizable && target.max_size && target.max_size->width > 0 && target.max_size->height > 0) {
    geometry.max_width = static_cast<int>(std::floor(target.max_size->width));
    geometry.max_height = static_cast<int>(std::floor(target.max_size->height));
    hints |= GDK_HINT_MAX_SIZE;
  }
  // With no hints the null geometry clears limits set by an earlier call.
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, hints != 0 ? &geometry : nullptr, static_cast<GdkWindowHints>(hints));
}

// Works from w.applied and not from a target passed in, so callers must store the new target
// first. Before the window is realized there is no surface and the call does nothing; the realize
// handler calls again.
void GtkWindows::apply_input_shape(NativeWindow& w) {
  GdkWindow* surface = gtk_widget_get_window(w.window);
  if (surface == nullptr) return;
  if (w.applied.ignore_cursor_events) {
    // An empty input shape: clicks go to whatever lies below.
    cairo_region_t* nothing = cairo_region_create();
    gdk_window_input_shape_combine_region(surface, nothing, 0, 0);
    cairo_region_destroy(nothing);
  } else {
    // A null region removes the shape, so the whole window takes clicks again.
    gdk_window_input_shape_combine_region(surface, nullptr, 0, 0);
  }
}

// Asks the window manager for a new size or place where the target differs from w.applied, and so
// must run before apply() overwrites that. What was asked for is queued until configured() sees
// it. A target with a zero side leaves the size alone.
void GtkWindows::request_geometry(NativeWindow& w, const NativeWindowTarget& target) {
  const int scale = scale_of(w);
  bool asked = false;
  if (target.size != w.applied.size && target.size.width > 0 && target.size.height > 0) {
    // The limits of a fixed window move first; the old equal minimum and maximum would hold the
    // resize back.
    if (!target.resizable) apply_geometry_hints(w, target);
    gtk_window_resize(GTK_WINDOW(w.window), std::max(1, to_app(target.size.width, scale)), std::max(1, to_app(target.size.height, scale)));
    w.pending_sizes.push_back(target.size);
    asked = true;
  }
  if (target.position != w.applied.position) {
    gtk_window_move(GTK_WINDOW(w.window), to_app(target.position.x, scale), to_app(target.position.y, scale));
    w.pending_positions.push_back(target.position);
    asked = true;
  }
  if (asked) {
    // The clock restarts with each request, and settle_later() adds a check in case no configure
    // event ever shows the requested values.
    w.pending_since = Clock::now();
    settle_later(w);
  }
}

// Maps the window if needed and, when activate is set, also raises it and asks for the focus.
// apply() calls it for a window already visible too, just for that second part.
void GtkWindows::show(NativeWindow& w, bool activate) {
  GtkWindow* window = GTK_WINDOW(w.window);
  // Mapped without the focus unless the model gave it: the window manager
  // reads a user time of 0 as "do not focus".
  gtk_window_set_focus_on_map(window, activate ? TRUE : FALSE);
  gtk_widget_show(w.window);
  if (activate) {
    GdkWindow* surface = gtk_widget_get_window(w.window);
    // Window managers compare this time with the user's last action and may refuse focus to an old
    // or missing one, so the X server's current time is used where there is a surface to ask with.
    gtk_window_present_with_time(window, surface != nullptr ? gdk_x11_get_server_time(surface) : GDK_CURRENT_TIME);
  }
}

// Carries out only the differences between the target and what was last applied, so repeating a
// target costs no requests, except that activate raises the window again. An unknown label is
// ignored.
void GtkWindows::apply(const std::string& label, const NativeWindowTarget& target, bool activate) {
  NativeWindow* found = find(label);
  if (found == nullptr) return;
  NativeWindow& w = *found;
  GtkWindow* window = GTK_WINDOW(w.window);
  // A copy, because w.applied is overwritten halfway through while the comparisons after that
  // still need the old values.
  const NativeWindowTarget before = w.applied;
  if (target.title != before.title) gtk_window_set_title(window, target.title.c_str());
  if (target.resizable != before.resizable || target.min_size != before.min_size || target.max_size != before.max_size)
    apply_geometry_hints(w, target);
  if (target.always_on_top != before.always_on_top) gtk_window_set_keep_above(window, target.always_on_top ? TRUE : FALSE);
  if (target.skip_taskbar != before.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(window, target.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_skip_pager_hint(window, target.skip_taskbar ? TRUE : FALSE);
  }
  if (target.focusable != before.focusable) gtk_window_set_accept_focus(window, target.focusable ? TRUE : FALSE);
  request_geometry(w, target);
  // Stored after request_geometry(), which compares with the old values, and before
  // apply_input_shape(), which reads the new ones.
  w.applied = target;
  if (target.ignore_cursor_events != before.ignore_cursor_events) apply_input_shape(w);
  if (target.maximized != before.maximized) {
    if (target.maximized) gtk_window_maximize(window);
    else gtk_window_unmaximize(window);
  }
  // Three cases: newly visible, newly hidden, or visible before and after but to be brought to the
  // front. The middle one ignores activate.
  if (target.visible && !before.visible) {
    show(w, activate);
  } else if (!target.visible && before.visible) {
    gtk_widget_hide(w.window);
  } else if (target.visible && activate) {
    show(w, true);
  }
  // Minimizing comes after showing. A window that is to be hidden is not restored here, since
  // deiconifying could bring it back to the screen.
  if (target.minimized && !before.minimized) gtk_window_iconify(window);
  else if (!target.minimized && before.minimized && target.visible) gtk_window_deiconify(window);
}

std::pair<PhysicalPosition, PhysicalSize> GtkWindows::desktop_geometry(const NativeWindow& w) const {
  const int scale = scale_of(w);
  gint x = 0, y = 0, width = 0, height = 0;
  // The frame's top-left corner, asked of the X server now.
  gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
  // Scaled to the model's physical pixels: at scale 2 a window at (100, 50) of 400 by 300 gives
  // (200, 100) and 800 by 600. The clamp at zero keeps a negative value from wrapping in the
  // unsigned size.
  return {PhysicalPosition{to_physical(x, scale), to_physical(y, scale)},
          PhysicalSize{static_cast<std::uint32_t>(std::max(0, to_physical(width, scale))),
                       static_cast<std::uint32_t>(std::max(0, to_physical(height, scale)))}};
}

// Compares what the desktop shows with what was asked for and tells the model what is left over.
// Values the program asked for settle their queue entries; a value with nothing pending is taken
// as a change by the user or the window manager. note() runs first, so snapshot() has the seen
// geometry even when the model is not told.
void GtkWindows::configured(NativeWindow& w) {
  if (!w.mapped) return;
  auto [position, size] = desktop_geometry(w);
  w.seen_position = position;
  w.seen_size = size;
  w.seen = true;
  note(w);
  // Requests older than 500 ms are given up, so the geometry just read counts in full below.
  if ((!w.pending_positions.empty() || !w.pending_sizes.empty()) && Clock::now() - w.pending_since > kSettleAfter) {
    w.pending_positions.clear();
    w.pending_sizes.clear();
  }
  // A change the model asked for is seen once it arrives; what came before
  // it is stale, and anything else while one is on its way is its noise.
  auto settle_one = [](auto& pending, const auto& seen) {
    // With A, B and C pending and B seen, A and B are dropped and C stays. A value that is not in
    // the queue changes nothing.
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (*it != seen) continue;
      pending.erase(pending.begin(), it + 1);
      return;
    }
  };
  settle_one(w.pending_positions, position);
  settle_one(w.pending_sizes, size);
  // A half still on its way is reported as the value asked for, not as the passing one on screen.
  // With a resize pending and the position settled, the model gets the seen position and the
  // requested size.
  const PhysicalPosition reported_position = w.pending_positions.empty() ? position : w.applied.position;
  const PhysicalSize reported_size = w.pending_sizes.empty() ? size : w.applied.size;
  // With both halves pending there is nothing certain to report; a later event or settle() will do
  // it.
  if (!w.pending_positions.empty() && !w.pending_sizes.empty()) return;
  // The desktop moved or sized it (the user, the window manager): the model
  // follows, and so does what counts as applied.
  w.applied.position = reported_position;
  w.applied.size = reported_size;
  // Told last, when w.applied already holds these values: if the model answers with the same
  // geometry, apply() finds no difference and sends no new request.
  if (sink_.configured) sink_.configured(w.label, reported_position, reported_size);
}

// The timer holds a copy of label and id rather than the record, which may be destroyed in the
// meantime. The last function frees that copy when the source is removed.
void GtkWindows::settle_later(NativeWindow& w) {
  struct Check {
    GtkWindows* owner;
    std::string label;
    std::uint64_t id;
  };
  g_timeout_add_full(G_PRIORITY_DEFAULT, kSettleCheckMs, +[](gpointer data) -> gboolean {
    auto* check = static_cast<Check*>(data);
    if (auto* found = check->owner->find(check->label, check->id)) check->owner->settle(*found);
    return G_SOURCE_REMOVE;
  }, new Check{this, w.label, w.id}, +[](gpointer data) { delete static_cast<Check*>(data); });
}

// Handles requests the window manager did not fulfil as asked, for which no matching configure
// event arrived.
void GtkWindows::settle(NativeWindow& w) {
  if (w.pending_positions.empty() && w.pending_sizes.empty()) return;
  // A newer request restarted the clock; that request has a check of its own, so this one can end.
  if (Clock::now() - w.pending_since < kSettleAfter) return;
  // Both queues are emptied first, so that configured() reports the actual geometry instead of
  // holding it back.
  w.pending_positions.clear();
  w.pending_sizes.clear();
  // Refused or changed by the window manager: what it shows is the truth.
  if (w.mapped) configured(w);
}

// A gain of focus is reported at once, a loss only after it is clear that none of the program's
// windows took over.
void GtkWindows::focus_changed(NativeWindow& w, bool active) {
  w.active = active;
  note(w);
  if (active) {
    if (sink_.focused) sink_.focused(w.label);
    return;
  }
  // Another of our windows may be taking over: decide once the events have come.
  if (focus_check_pending_) return;
  focus_check_pending_ = true;
  // When focus goes from one window to another, the loss can come before the gain. After 50 ms
  // both have normally arrived: if a window is active then, nothing is reported; otherwise
  // focus_left is called once for the whole program.
  g_timeout_add(50, +[](gpointer self) -> gboolean {
    auto* windows = static_cast<GtkWindows*>(self);
    windows->focus_check_pending_ = false;
    for (const auto& [label, window] : windows->windows_)
      if (window->active) return G_SOURCE_REMOVE;
    if (windows->sink_.focus_left) windows->sink_.focus_left();
    return G_SOURCE_REMOVE;
  }, this);
}

void GtkWindows::state_changed(NativeWindow& w, GdkWindowState state) {
  w.state = state;
  const bool minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  const bool maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  // A withdrawn window is hidden, and its flags say nothing about what the user wants, so
  // w.applied keeps its values for the next time it is shown.
  if ((state & GDK_WINDOW_STATE_WITHDRAWN) != 0) return;
  // The echo of a change apply() asked for equals w.applied and ends here; only changes from
  // elsewhere reach the model.
  if (minimized == w.applied.minimized && maximized == w.applied.maximized) return;
  w.applied.minimized = minimized;
  w.applied.maximized = maximized;
  if (sink_.state_changed) sink_.state_changed(w.label, minimized, maximized);
}

// Runs kPaintedProbe in the page and notes the time when its promise resolves, two animation
// frames later. The answer comes back asynchronously, so the window is looked up again by label
// and id.
void GtkWindows::probe_painted(NativeWindow& w) {
  struct Probe {
    GtkWindows* owner;
    std::string label;
    std::uint64_t id;
  };
  webkit_web_view_call_async_javascript_function(
      w.view, kPaintedProbe.data(), static_cast<gssize>(kPaintedProbe.size()), nullptr, kShellWorld.data(), nullptr, nullptr,
      +[](GObject* object, GAsyncResult* result, gpointer data) {
        // Takes ownership at once, so the request is freed on each of the returns below.
        std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
        // Only the fact that the script finished matters; its value is released unread.
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) {
          log::debug(kTarget, "native windows: the paint probe failed", {{"window", probe->label}, {"error", std::string(error->message)}});
          g_error_free(error);
          // The window stays unpainted, so the next map event or finished load starts another
          // probe.
          return;
        }
        auto* window = probe->owner->find(probe->label, probe->id);
        // Two probes can be under way, for example after an unmap and a new map; the first answer
        // sets the time and later ones are ignored.
        if (window == nullptr || window->painted) return;
        window->painted = true;
        window->painted_after_ms = std::chrono::duration<double, std::milli>(Clock::now() - probe->owner->started_).count();
        probe->owner->note(*window);
      },
      new Probe{this, w.label, w.id});
}

// Ends a drag the window manager is running, by the window-manager protocol's own message. Nothing
// is sent for a window without a surface.
void GtkWindows::cancel_window_manager_move(NativeWindow& w) {
  GdkWindow* surface = gtk_widget_get_window(w.window);
  if (surface == nullptr) return;
  Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(surface));
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = gdk_x11_window_get_xid(surface);
  event.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
  event.xclient.format = 32;
  event.xclient.data.l[2] = kMoveResizeCancel;
  event.xclient.data.l[4] = 1;  // from an application
  // The message names our window but goes to the root window with these two masks, which is where
  // a window manager listens for such requests.
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // Sent at once, as Xlib could otherwise keep the event in its buffer while the drag goes on.
  XFlush(display);
}

// Blocks its caller until the drag is over, while a nested main loop keeps events, timers and
// queued jobs running. Since those jobs can change or destroy windows, the record is looked up
// again on each tick rather than kept. An unknown or unmapped window returns at once.
void GtkWindows::run_move_loop(const std::string& label, CursorPoint cursor, Moving moving) {
  NativeWindow* found = find(label);
  if (found == nullptr || !found->mapped) return;
  const std::uint64_t id = found->id;
  const int scale = scale_of(*found);
  gtk_window_begin_move_drag(GTK_WINDOW(found->window), 1, to_app(cursor.x, scale), to_app(cursor.y, scale), GDK_CURRENT_TIME);

  // The window manager moves the window while the button is held; this
  // loop serves the program's events meanwhile and watches the button.
  struct Watch {
    GtkWindows* owner;
    std::string label;
    std::uint64_t id;
    Moving* moving;
    GMainLoop* loop;
    PhysicalPosition last;
  };
  // Lives on the stack, along with the callback it points to. That works because this function
  // does not return before the nested loop has ended and the timer has removed itself.
  Watch watch{this, label, id, &moving, g_main_loop_new(nullptr, FALSE), desktop_geometry(*found).first};
  const guint source = g_timeout_add(kDragPollMs, +[](gpointer data) -> gboolean {
    auto& state = *static_cast<Watch*>(data);
    NativeWindow* w = state.owner->find(state.label, state.id);
    // The window was destroyed, or replaced under the same label, during the drag: the loop ends
    // without a last call to moving.
    if (w == nullptr) {
      g_main_loop_quit(state.loop);
      return G_SOURCE_REMOVE;
    }
    const bool released = !state.owner->button_down(false);
    auto [position, size] = state.owner->desktop_geometry(*w);
    // Ticks without movement are skipped, but a release is passed on even if the position is
    // unchanged, so the callback learns that the drag ended.
    if (!released && position == state.last) return G_SOURCE_CONTINUE;
    state.last = position;
    // The model wants edges, not a size: a window at (100, 50) of 400 by 300 gives left 100, top
    // 50, right 500 and bottom 350.
    DragRect at{position.x, position.y, position.x + static_cast<std::int32_t>(size.width),
                position.y + static_cast<std::int32_t>(size.height)};
    // The callback decides whether to go on. If it stops while the button is still held, the
    // window manager's drag has to be cancelled too, or the window would keep following the
    // pointer.
    const bool go_on = (*state.moving)(at, released);
    if (go_on) return G_SOURCE_CONTINUE;
    if (!released) state.owner->cancel_window_manager_move(*w);
    g_main_loop_quit(state.loop);
    return G_SOURCE_REMOVE;
  }, &watch);
  g_main_loop_run(watch.loop);
  // The loop only ends through the watch, which removed itself.
  (void)source;
  g_main_loop_unref(watch.loop);
}

// Has to run on the main thread, as it asks GTK for the surface. It is called after changes to the
// fields listed here, since snapshot() sees only the copy stored by the last call. Without a
// surface the xid is 0.
void GtkWindows::note(const NativeWindow& w) {
  GdkWindow* surface = gtk_widget_get_window(w.window);
  nlohmann::json facts = {{"xid", surface != nullptr ? gdk_x11_window_get_xid(surface) : 0},
                          {"mapped", w.mapped},
                          {"active", w.active},
                          {"loaded", w.loaded},
                          {"painted", w.painted},
                          {"painted_after_ms", w.painted ? nlohmann::json(w.painted_after_ms) : nlohmann::json(nullptr)},
                          {"web_process_crashes", w.crashes},
                          {"x", w.seen_position.x},
                          {"y", w.seen_position.y},
                          {"width", w.seen_size.width},
                          {"height", w.seen_size.height}};
  // Locked only once the facts are complete, so a reader waits for no more than the assignment.
  std::lock_guard lock(facts_mutex_);
  facts_[w.label] = std::move(facts);
}

// Reads the stored copies and not the window records, which may be changing on the main thread
// meanwhile.
nlohmann::json GtkWindows::snapshot() const {
  nlohmann::json windows = nlohmann::json::object();
  {
    std::lock_guard lock(facts_mutex_);
    for (const auto& [label, facts] : facts_) windows[label] = facts;
  }
  return {{"description", description()}, {"windows", windows}, {"automation", options_.automation}};
}

// Names the program to the WebDriver session and provides the view the session asks for. It runs
// only when start_native_windows connected it, that is with automation enabled.
void GtkWindows::automation_started(WebKitAutomationSession* session) {
  log::info(kTarget, "native windows: a WebDriver session drives the pages");
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, options_.product_name.c_str());
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The driver opens a browsing context of its own first: a plain window
  // outside the program's, which the test leaves for the program's pages.
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
    auto* windows = static_cast<GtkWindows*>(self);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "WebDriver");
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
    // Comes from make_view() like the pages' views and so shares their context and web process;
    // being related to the root view also makes it controlled by automation.
    WebKitWebView* view = windows->make_view(false);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    // These windows are kept apart from windows_, so apply(), destroy() and snapshot() do not
    // touch them.
    windows->automation_windows_.push_back(window);
    return view;
  }), this);
}

}  // namespace

// Brings up GTK and the web engine in a fixed order and returns an error before a window exists if
// a step fails. The display comes first, then the context with its sandbox, then a root view that
// loads an empty page as proof that the engine works. Only then is the GtkWindows object made. It
// must be called on the thread that will run the loop.
Result<NativeWindows> start_native_windows(const NativeWindowsOptions& options) {
  NativeWindows started;
  // The X11 calls below (focus, move, stacking) need X, also under Wayland.
  gdk_set_allowed_backends("x11");
  // This variant reports a display that cannot be opened instead of ending the program, so the
  // reason can be returned.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return err(display != nullptr && *display != '\0' ? fmt::format("the X display {} cannot be opened", display)
                                                      : std::string("no X display: DISPLAY is not set"));
  }
  if (!options.automation) {
    // The remote inspector would show the pages (and their addresses) to
    // whoever connects: only a test that asks for it gets it.
    for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"})
      if (g_getenv(name) != nullptr) g_unsetenv(name);
  }

  // The sandbox has to be chosen before the context starts its first web process, so the probe and
  // the switch come before the root view is made.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (auto sandbox = sandbox_starts(); sandbox) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  } else if (geteuid() == 0) {
    // Root in a container: the sandbox's namespaces cannot be made.
    started.sandbox_note = "native windows: the web engine's sandbox cannot start here (" + sandbox.error() +
                   "); as root its pages run without it";
  } else {
    // For an ordinary user a sandbox that cannot start is an error, not a reason to go on without
    // one. Only the context exists so far, so it is all there is to release.
    g_object_unref(context);
    return err("WebKitGTK's sandbox cannot start (" + sandbox.error() + ")");
  }
  if (options.automation) webkit_web_context_set_automation_allowed(context, TRUE);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options.developer_tools ? TRUE : FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  auto* root_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                                 "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  // The root view is put in no container that would take over its floating reference, so that
  // reference is claimed here.
  g_object_ref_sink(root_view);

  // The engine starts: its web process loads an empty page, or says why not.
  struct Start {
    // Ends the waiting loop below, for success and failure alike; an empty failure text then means
    // success.
    bool done = false;
    std::string failure;
  } start;
  g_signal_connect(root_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Start*>(data)->done = true;
  }), &start);
  g_signal_connect(root_view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) -> gboolean {
    auto& starting = *static_cast<Start*>(data);
    starting.failure = error != nullptr ? error->message : "the empty page did not load";
    starting.done = true;
    // TRUE marks the failure as handled, so WebKit does not load an error page of its own.
    return TRUE;
  }), &start);
  g_signal_connect(root_view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto& starting = *static_cast<Start*>(data);
    starting.failure = "its web process ended at once";
    starting.done = true;
  }), &start);
  webkit_web_view_load_html(root_view, "<!doctype html><title></title>", "about:blank");
  struct Limit {
    Start* start;
    bool fired = false;
  } limit{&start};
  // Limits the wait and also wakes it: the iteration below blocks until an event comes, and
  // without this timer a silent engine would block it for good.
  const guint limit_source = g_timeout_add_seconds(20, +[](gpointer data) -> gboolean {
    auto& reached = *static_cast<Limit*>(data);
    reached.fired = true;
    reached.start->failure = "no page within 20 s";
    reached.start->done = true;
    return G_SOURCE_REMOVE;
  }, &limit);
  while (!start.done) g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has removed itself, and GLib complains about removing a source twice.
  if (!limit.fired) g_source_remove(limit_source);
  // The handlers point at start on this function's stack, while the root view lives on; left
  // connected, a later crash of its web process would write to memory no longer in use.
  g_signal_handlers_disconnect_by_data(root_view, &start);
  if (!start.failure.empty()) {
    g_object_unref(root_view);
    g_object_unref(context);
    return err("WebKitGTK did not start: " + start.failure);
  }

  auto windows = std::make_shared<GtkWindows>(options, context, root_view);
  if (options.automation) {
    // The handler gets the plain address and holds no share in the object, so the presenter must
    // be kept alive as long as the context can emit signals.
    g_signal_connect(context, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
      static_cast<GtkWindows*>(self)->automation_started(session);
    }), windows.get());
  }
  started.presenter = windows;
  return started;
}

}  // namespace briva::platform
