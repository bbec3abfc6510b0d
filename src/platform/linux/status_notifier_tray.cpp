// The tray icon on the desktop: a StatusNotifierItem with its menu served
// over com.canonical.dbusmenu, both on the session bus through GIO, from a
// thread and main context of their own ("tray-dbus"). Nothing here needs a
// display or a toolkit: the desktop's panel draws the icon from its pixels
// and the menu from its entries. The item takes a bus name of its own and
// registers it with org.kde.StatusNotifierWatcher while the model is
// visible and a watcher runs (again whenever a watcher comes back); hiding
// the model gives the name up, so the desktop drops the icon at once.
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "logging/log.hpp"
#include "platform/desktop_tray.hpp"
#include "platform/services.hpp"

namespace briva::platform {

namespace {

constexpr std::string_view kTarget = "briva_assistant_lib::platform";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// RegisterStatusNotifierItem is called with a bus name and no path, so the desktop looks for the
// item at this conventional path. The menu's path is free to differ, because the item's "Menu"
// property announces it.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// GIO checks incoming calls against this description before it runs a handler, so the
// g_variant_get formats in menu_method depend on the argument types given here. Change a signature
// in both places, and keep the XML well-formed, since connect() parses it at run time.
constexpr const char* kIntrospection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg name="parentId" type="i" direction="in"/>
   <arg name="recursionDepth" type="i" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="revision" type="u" direction="out"/>
   <arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg name="ids" type="ai" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg name="id" type="i" direction="in"/>
   <arg name="name" type="s" direction="in"/>
   <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg name="id" type="i" direction="in"/>
   <arg name="eventId" type="s" direction="in"/>
   <arg name="data" type="v" direction="in"/>
   <arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg name="events" type="a(isvu)" direction="in"/>
   <arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg name="id" type="i" direction="in"/>
   <arg name="needUpdate" type="b" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg name="ids" type="ai" direction="in"/>
   <arg name="updatesNeeded" type="ai" direction="out"/>
   <arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg name="updatedProps" type="a(ia{sv})"/>
   <arg name="removedProps" type="a(ias)"/>
  </signal>
  <signal name="LayoutUpdated">
   <arg name="revision" type="u"/>
   <arg name="parent" type="i"/>
  </signal>
  <signal name="ItemActivationRequested">
   <arg name="id" type="i"/>
   <arg name="timestamp" type="u"/>
  </signal>
 </interface>
</node>)xml";

// One entry of the exported menu; id 0 is the root.
struct MenuEntry {
  // Number the desktop uses for the entry, handed out by menu_entries().
  std::int32_t id = 0;
  // The model's own id, passed back to it on a click; empty for separators.
  std::string item_id;
  std::string label;  // as dbusmenu wants it: a lone "_" marks a mnemonic
  bool enabled = true;
  bool separator = false;

  // Compares every field. When the layout is unchanged, sync() uses it to pick the entries to list
  // in ItemsPropertiesUpdated.
  bool operator==(const MenuEntry&) const = default;
};

// Two absent images count as the same, an absent and a present one do not. The name and the
// dimensions come first, so the pixel comparison is reached only when those agree.
bool same_image(const std::optional<shell::Image>& a, const std::optional<shell::Image>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->name == b->name && a->width == b->width && a->height == b->height && a->rgba == b->rgba;
}

// Doubles each underscore so that it shows as a character instead of marking a mnemonic: "save_as"
// becomes "save__as".
std::string menu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// The bus of the desktop session, never an autolaunched one: the address
// the session exports, else the per-user bus socket; empty without either.
std::string session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::error_code ec;
    const auto socket = std::filesystem::path(runtime) / "bus";
    // The error_code overload makes a missing or unreadable path come back as false instead of
    // throwing on the bus thread.
    if (std::filesystem::is_socket(socket, ec)) {
      // Characters such as commas and semicolons have a meaning in D-Bus addresses, so the path is
      // escaped before it goes in.
      gchar* escaped = g_dbus_address_escape_value(socket.c_str());
      std::string address = std::string("unix:path=") + escaped;
      g_free(escaped);
      return address;
    }
  }
  return {};
}

// Straight RGBA rows to the item's ARGB32 in network byte order.
GVariant* pixmaps(const std::optional<shell::Image>& image) {
  // Returns a floating variant, which the caller hands on to a reply or a larger variant. A
  // missing image, a zero dimension or a pixel buffer of the wrong length gives an empty array: a
  // 2x1 image, for one, must bring exactly 8 bytes.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (image && image->width > 0 && image->height > 0 &&
      image->rgba.size() == std::size_t{image->width} * image->height * 4) {
    std::vector<std::uint8_t> argb(image->rgba.size());
    for (std::size_t i = 0; i < argb.size(); i += 4) {
      // Alpha moves from last to first: the bytes 10 20 30 FF become FF 10 20 30. Writing single
      // bytes gives network order whatever the byte order of the machine.
      argb[i] = image->rgba[i + 3];
      argb[i + 1] = image->rgba[i];
      argb[i + 2] = image->rgba[i + 1];
      argb[i + 3] = image->rgba[i + 2];
    }
    // The fixed array copies the bytes, so argb may go out of scope before the variant is used.
    g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(image->width), static_cast<gint32>(image->height),
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  return g_variant_builder_end(&builder);
}

bool wanted(const std::vector<std::string>& names, std::string_view name) {
  // In dbusmenu requests an empty list of names asks for all properties.
  if (names.empty()) return true;
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

// "&s" borrows each string from the variant and emplace_back copies it, so callers may release the
// variant as soon as this returns.
std::vector<std::string> string_list(GVariant* strv) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, strv);
  const gchar* name = nullptr;
  while (g_variant_iter_next(&iter, "&s", &name)) out.emplace_back(name);
  return out;
}

std::vector<std::int32_t> id_list(GVariant* ids) {
  std::vector<std::int32_t> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, ids);
  gint32 id = 0;
  while (g_variant_iter_next(&iter, "i", &id)) out.push_back(id);
  return out;
}

// Model changes can come from any thread, but they merely queue a job; sync() then compares the
// model with shown_ on the bus thread and sends signals for the differences. Method calls and
// property reads from the desktop arrive on that same thread and are answered mostly from shown_,
// so they need no lock and cannot see a half-finished sync. Clicks go the other way, from the
// D-Bus handlers into the model, also on the bus thread.
class StatusNotifierTray final : public DesktopTray, public std::enable_shared_from_this<StatusNotifierTray> {
 public:
  explicit StatusNotifierTray(std::string title) : title_(std::move(title)), context_(g_main_context_new()) {}

  ~StatusNotifierTray() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    if (thread_.joinable()) {
      // Quitting is queued like any other job, so it takes effect inside g_main_loop_run. A direct
      // quit while the thread is still in connect() would be lost, because the loop marks itself
      // as running when it starts.
      post([this] { g_main_loop_quit(loop_); });
      if (std::this_thread::get_id() == thread_.get_id()) thread_.detach();
      else thread_.join();
    }
    if (cancellable_) g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }

  void show(std::shared_ptr<shell::TrayIcon> icon) override {
    if (!icon) return;
    // The tray holds the icon strongly, so a strong capture in the icon's callback would form a
    // cycle and neither would be freed. With the weak one, a change that arrives after the tray is
    // gone does nothing.
    const std::weak_ptr<StatusNotifierTray> weak = weak_from_this();
    icon->on_change([weak] {
      if (auto self = weak.lock()) self->schedule_sync();
    });
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      // The first icon starts the thread; later ones reuse it. The loop is created before the
      // thread, so run() finds loop_ set.
      if (!thread_.joinable()) {
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this] { run(); });
      }
    }
    // The swap happens on the bus thread, since icon_, shown_ and ids_ belong to it. The captured
    // pointer keeps the icon alive until the job has run.
    post([this, icon] {
      if (closing_) return;
      icon_ = icon;
      shown_ = {};
      // next_id_ is not reset along with the map. If the previous icon's menu used 1 to 3, the new
      // one starts at 4, so a late click on the old entry 2 finds nothing instead of hitting an
      // unrelated new entry.
      ids_.clear();
      ++revision_;
      sync();
    });
  }

 private:
  // What the desktop was last shown (bus thread only).
  struct Shown {
    // The defaults describe a hidden item without tooltip, image or menu, which is what the first
    // sync() of an icon compares against.
    bool visible = false;
    std::string tooltip;
    std::optional<shell::Image> icon;
    std::vector<MenuEntry> menu;
  };

  // Any thread: runs `job` on the bus thread.
  void post(std::function<void()> job) {
    // The job lives on the heap until GLib drops the source. The destroy callback deletes it both
    // after it has run and when the context goes away with the job still queued.
    auto* boxed = new std::function<void()>(std::move(job));
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          // One shot: without this the idle source would run the job again and again.
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    // Attaching wakes the context if it sleeps, and jobs of equal priority run in the order they
    // were attached. From here the context holds its own reference to the source.
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  void schedule_sync() {
    // Folds a burst of changes into one job: if five setters fire before the bus thread gets to
    // it, the first queues the sync and the other four return here. Since the sync is queued and
    // not run in place, a click handler that changes the model does not alter shown_ under the
    // D-Bus handler that called it.
    if (sync_pending_.exchange(true)) return;
    post([this] { sync(); });
  }

  void run() {
    set_current_thread_name("tray-dbus");
    // GIO delivers method calls, name watches and call results to the context that was
    // thread-default when they were set up. This must come before connect(), or the callbacks
    // would go to the global default context instead of this thread.
    g_main_context_push_thread_default(context_);
    connect();
    // Runs even when connect() found no bus. Queued jobs are still handled then, and own_name(),
    // emit() and register_item() return early because bus_ is null.
    g_main_loop_run(loop_);
    disconnect();
    g_main_context_pop_thread_default(context_);
    g_main_loop_unref(loop_);
  }

  // ---- the session bus

  void connect() {
    const std::string address = session_bus_address();
    if (address.empty()) {
      say_no_host("no session bus");
      return;
    }
    GError* error = nullptr;
    // Opens a private connection, not the process-wide one from g_bus_get. The message bus flag
    // makes GIO do the Hello exchange that gets a unique name. The call blocks, but just the bus
    // thread, so the caller of show() does not wait for it.
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable_, &error);
    if (!bus_) {
      say_no_host(std::string("session bus unreachable: ") + error->message);
      g_error_free(error);
      return;
    }
    // With this flag on, GIO ends the process when the bus connection closes; a lost session bus
    // should cost no more than the icon.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // The slot for setting properties is null in both tables because every property in
    // kIntrospection is read-only.
    static const GDBusInterfaceVTable item_vtable{&StatusNotifierTray::item_method, &StatusNotifierTray::item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable{&StatusNotifierTray::menu_method, &StatusNotifierTray::menu_property, nullptr, {}};
    // Registration returns 0 on failure. The menu is tried only after the item succeeded, so error
    // is set at most once, as GError requires.
    item_object_ = g_dbus_connection_register_object(bus_, kItemPath, g_dbus_node_info_lookup_interface(node_, kItemInterface),
                                                     &item_vtable, this, nullptr, &error);
    if (item_object_ != 0)
      menu_object_ = g_dbus_connection_register_object(bus_, kMenuPath, g_dbus_node_info_lookup_interface(node_, kMenuInterface),
                                                       &menu_vtable, this, nullptr, &error);
    if (item_object_ == 0 || menu_object_ == 0) {
      log::warn(kTarget, "tray: the tray icon could not be put on the session bus", {{"error", log::ErrorText{error->message}}});
      g_error_free(error);
      return;
    }
    // GIO reports the current state first and then each change, so one of the two callbacks also
    // runs when the watcher was there before the tray or is missing from the start.
    watcher_watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &StatusNotifierTray::watcher_appeared,
                                                    &StatusNotifierTray::watcher_vanished, this, nullptr);
    sync();
  }

  void disconnect() {
    // Set before the loop below, which still dispatches queued jobs: those from show() and sync()
    // check this flag and return, so none of them starts new bus traffic during the teardown.
    closing_ = true;
    // Makes a pending RegisterStatusNotifierItem call finish now with a "cancelled" error. Its
    // callback uses this object, so it has to run in the loop below and not later.
    g_cancellable_cancel(cancellable_);
    if (watcher_watch_ != 0) g_bus_unwatch_name(watcher_watch_);
    if (name_owner_ != 0) g_bus_unown_name(name_owner_);
    if (bus_) {
      if (item_object_ != 0) g_dbus_connection_unregister_object(bus_, item_object_);
      if (menu_object_ != 0) g_dbus_connection_unregister_object(bus_, menu_object_);
      // Pushes out the messages still queued on the connection before it is closed.
      g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }
    // Lets the cancelled calls and the dropped watches finish with this object alive.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    if (node_) g_dbus_node_info_unref(node_);
  }

  void say_no_host(const std::string& reason) {
    // Logged once per tray. A desktop without a watcher, or one whose panel restarts many times,
    // does not fill the log.
    if (told_no_host_) return;
    told_no_host_ = true;
    log::info(kTarget, "tray: no StatusNotifierItem host on the desktop; the tray icon is not shown",
              {{"reason", log::ErrorText{reason}}});
  }

  static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto& tray = *static_cast<StatusNotifierTray*>(self);
    // Runs again each time a watcher returns. The name is normally still held by then, so
    // register_item() can announce the same item to the new watcher straight away.
    tray.watcher_present_ = true;
    tray.register_item();
  }

  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto& tray = *static_cast<StatusNotifierTray*>(self);
    tray.watcher_present_ = false;
    tray.say_no_host("no org.kde.StatusNotifierWatcher on the session bus");
  }

  // The item's own bus name, held exactly while the model is visible.
  void own_name(bool own) {
    // Asking for the state it is already in changes nothing, so a second request cannot leak an
    // owner id. Nor does anything happen without a bus.
    if (!bus_ || own == (name_owner_ != 0)) return;
    if (!own) {
      g_bus_unown_name(name_owner_);
      name_owner_ = 0;
      // The "lost" callback is not relied on after giving the name up; clearing the flag here
      // stops register_item() from announcing a name that is gone.
      name_acquired_ = false;
      return;
    }
    // Each showing gets a fresh name: process 4242 uses org.kde.StatusNotifierItem-4242-1 first
    // and, once hidden and shown again, org.kde.StatusNotifierItem-4242-2. Callbacks can therefore
    // be told apart by name.
    item_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++name_serial_);
    name_owner_ = g_bus_own_name_on_connection(bus_, item_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, &StatusNotifierTray::name_acquired,
                                               &StatusNotifierTray::name_lost, this, nullptr);
  }

  static void name_acquired(GDBusConnection*, const gchar* name, gpointer self) {
    auto& tray = *static_cast<StatusNotifierTray*>(self);
    // Skips a late callback for a name already given up, or for an earlier showing with another
    // serial.
    if (tray.name_owner_ == 0 || tray.item_name_ != name) return;
    tray.name_acquired_ = true;
    tray.register_item();
  }

  static void name_lost(GDBusConnection*, const gchar* name, gpointer self) {
    auto& tray = *static_cast<StatusNotifierTray*>(self);
    if (tray.name_owner_ == 0 || tray.item_name_ != name) return;
    tray.name_acquired_ = false;
    log::warn(kTarget, "tray: the tray icon's bus name was refused", {{"name", tray.item_name_}});
  }

  void register_item() {
    // The watcher and the name turn up asynchronously and in either order. Both callbacks call
    // this, and the one that comes second gets past the check, so the name is owned by the time
    // the watcher hears of it.
    if (!bus_ || !watcher_present_ || !name_acquired_) return;
    g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", item_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                           &StatusNotifierTray::item_registered, this);
  }

  static void item_registered(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
      g_variant_unref(reply);
      log::info(kTarget, "tray: icon shown in the desktop's notification area", {{"name", static_cast<StatusNotifierTray*>(self)->item_name_}});
      return;
    }
    // Cancellation comes from disconnect() and is part of a normal shutdown, so it is not logged.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      log::warn(kTarget, "tray: the desktop did not take the tray icon", {{"error", log::ErrorText{error->message}}});
    g_error_free(error);
  }

  // Takes over a floating `parameters`: sending consumes it, and the early return sinks and
  // releases it, so callers can build the argument inline without knowing whether the signal goes
  // out.
  void emit(const char* path, const char* interface, const char* signal, GVariant* parameters = nullptr) {
    // name_owner_ is set as soon as the name is requested, so signals are not held back until the
    // bus grants it.
    if (!bus_ || name_owner_ == 0) {
      if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
      return;
    }
    g_dbus_connection_emit_signal(bus_, nullptr, path, interface, signal, parameters, nullptr);
  }

  // ---- keeping the desktop in step with the model

  std::vector<MenuEntry> menu_entries() {
    std::vector<MenuEntry> entries;
    int separators = 0;
    for (const auto& item : icon_->menu()) {
      // Separators have no id of their own: the n-th one keeps its number.
      const std::string key = item.separator ? "\x1fseparator-" + std::to_string(separators++) : item.id;
      // Known keys keep their number and new ones get the next. A menu of open, separator, quit
      // gets 1, 2, 3; without "open" the other two stay 2 and 3, and if it comes back it is 1
      // again. Item ids have to be unique within a menu, since two equal ones would share a
      // number.
      auto [it, added] = ids_.try_emplace(key, next_id_);
      if (added) ++next_id_;
      entries.push_back(MenuEntry{it->second, item.separator ? std::string() : item.id, item.separator ? std::string() : menu_label(item.text),
                                  item.separator ? true : item.enabled, item.separator});
    }
    return entries;
  }

  void sync() {
    // Cleared before the model is read. A change that lands during the reading then queues another
    // sync; clearing the flag at the end would swallow that change.
    sync_pending_ = false;
    if (!icon_ || closing_) return;
    Shown now{icon_->visible(), icon_->tooltip(), icon_->icon(), menu_entries()};
    const bool was_visible = shown_.visible;
    // Comes before the signals because emit() drops everything while no name is requested. Giving
    // the name up comes last for the same reason, so the "Passive" status still goes out.
    if (now.visible && !was_visible) own_name(true);

    // NewIcon and NewToolTip carry no value; the desktop reads the property again. That read is
    // served by this thread after sync() has returned, so it finds the new state in shown_.
    if (!same_image(now.icon, shown_.icon)) emit(kItemPath, kItemInterface, "NewIcon");
    if (now.tooltip != shown_.tooltip) emit(kItemPath, kItemInterface, "NewToolTip");
    // The layout is the same when the same ids stand in the same order with the same kinds. A new
    // label or a disabled entry keeps it, and goes out as a property update without a reload of
    // the whole menu.
    bool same_layout = now.menu.size() == shown_.menu.size();
    for (std::size_t i = 0; same_layout && i < now.menu.size(); ++i)
      same_layout = now.menu[i].id == shown_.menu[i].id && now.menu[i].separator == shown_.menu[i].separator;
    if (!same_layout) {
      ++revision_;
      emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", revision_, 0));
    } else {
      GVariantBuilder updated;
      g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
      bool any = false;
      for (std::size_t i = 0; i < now.menu.size(); ++i) {
        if (now.menu[i] == shown_.menu[i]) continue;
        any = true;
        // The empty list of names asks for all properties of the changed entry.
        g_variant_builder_add(&updated, "(i@a{sv})", now.menu[i].id, entry_properties(now.menu[i], {}));
      }
      // g_variant_new consumes the builder. When nothing changed it is never handed over and has
      // to be cleared in the other branch, or its memory would leak.
      if (any) emit(kMenuPath, kMenuInterface, "ItemsPropertiesUpdated", g_variant_new("(a(ia{sv})@a(ias))", &updated, g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)));
      else g_variant_builder_clear(&updated);
    }
    if (now.visible != was_visible) emit(kItemPath, kItemInterface, "NewStatus", g_variant_new("(s)", now.visible ? "Active" : "Passive"));
    if (!now.visible && was_visible) own_name(false);
    shown_ = std::move(now);
  }

  // ---- org.kde.StatusNotifierItem

  static void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                          GDBusMethodInvocation* invocation, gpointer self) {
    auto& tray = *static_cast<StatusNotifierTray*>(self);
    const std::string_view name = method;
    // Clicks are passed on only while the item was last shown as visible. The handlers of the
    // model run here on the bus thread, and the D-Bus reply waits until they return.
    if (tray.icon_ && tray.shown_.visible) {
      using Event = shell::TrayIconEvent;
      if (name == "Activate") {
        tray.icon_->icon_event(shell::TrayClick::Left);
      } else if (name == "ContextMenu") {
        tray.icon_->icon_event(shell::TrayClick::Right);
      } else if (name == "SecondaryActivate") {
        // A middle click reaches the model as a press followed by a release, since D-Bus reports
        // just one activation.
        tray.icon_->icon_event(Event{Event::Kind::Click, shell::MouseButton::Middle, shell::ButtonState::Down});
        tray.icon_->icon_event(Event{Event::Kind::Click, shell::MouseButton::Middle, shell::ButtonState::Up});
      }
    }
    // None of the item's methods has an output argument, so one empty reply serves them all,
    // including Scroll and calls that were ignored. The reply also uses up the invocation.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
                                 gpointer self) {
    auto& tray = *static_cast<StatusNotifierTray*>(self);
    const std::string_view name = property;
    // Visibility, image and tooltip are read from the last synced state, not from the live model,
    // so they match the signals already sent.
    const auto& shown = tray.shown_;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(tray.icon_ ? tray.icon_->id().c_str() : "");
    if (name == "Title") return g_variant_new_string(tray.title_.c_str());
    if (name == "Status") return g_variant_new_string(shown.visible ? "Active" : "Passive");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmaps(shown.icon);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps(std::nullopt);
    if (name == "IconName" || name == "IconThemePath" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName")
      return g_variant_new_string("");
    // The fields are icon name, icon pixels, title and text; the model's tooltip goes into the
    // title.
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), shown.tooltip.c_str(), "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // ---- com.canonical.dbusmenu

  const MenuEntry* entry(std::int32_t id) const {
    for (const auto& e : shown_.menu)
      if (e.id == id) return &e;
    return nullptr;
  }

  static GVariant* entry_properties(const MenuEntry& e, const std::vector<std::string>& names) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // The root has no label or state of its own. It tells the desktop that it has children,
    // whatever else was asked for.
    if (e.id == 0) {
      if (wanted(names, "children-display")) g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
      return g_variant_builder_end(&props);
    }
    if (e.separator) {
      if (wanted(names, "type")) g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      if (wanted(names, "label")) g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(e.label.c_str()));
      if (wanted(names, "enabled")) g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(e.enabled));
    }
    if (wanted(names, "visible")) g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    return g_variant_builder_end(&props);
  }

  // `parent` must be 0 or a known id, because the result of entry() is dereferenced unchecked;
  // GetLayout tests this first.
  GVariant* layout(std::int32_t parent, std::int32_t depth, const std::vector<std::string>& names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (parent == 0) {
      // Depth 0 asks for the node alone, while 1 or more, or -1 for no limit, includes the
      // children. The menu is a single level, so the children are built with depth 0 and the
      // recursion ends there.
      if (depth != 0)
        for (const auto& e : shown_.menu) g_variant_builder_add(&children, "v", layout(e.id, 0, names));
      return g_variant_new("(i@a{sv}av)", 0, entry_properties(MenuEntry{}, names), &children);
    }
    return g_variant_new("(i@a{sv}av)", parent, entry_properties(*entry(parent), names), &children);
  }

  // A click on an entry; false when there is no such entry.
  bool menu_event(std::int32_t id, std::string_view event) {
    // Events on the root are accepted without effect. So are events other than "clicked" on known
    // entries, for instance "hovered", and clicks on separators: true means the id exists, not
    // that something was triggered.
    if (id == 0) return true;
    const auto* e = entry(id);
    if (!e) return false;
    if (event == "clicked" && !e->separator && icon_ && shown_.visible) {
      const std::string item_id = e->item_id;
      (void)icon_->menu_event(item_id);
    }
    return true;
  }

  static void unknown_id(GDBusMethodInvocation* invocation, std::int32_t id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
  }

  // Every path must answer the invocation exactly once, and the answer gives up the reference to
  // it. Strings fetched with "&s" are borrowed from `parameters`, so they are not freed here and
  // must not be kept.
  static void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self) {
    auto& tray = *static_cast<StatusNotifierTray*>(self);
    const std::string_view name = method;
    if (name == "GetLayout") {
      gint32 parent = 0;
      gint32 depth = 0;
      GVariant* names = nullptr;
      g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
      const auto wanted_names = string_list(names);
      g_variant_unref(names);
      if (parent != 0 && !tray.entry(parent)) return unknown_id(invocation, parent);
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", tray.revision_, tray.layout(parent, depth, wanted_names)));
    } else if (name == "GetGroupProperties") {
      GVariant* ids = nullptr;
      GVariant* names = nullptr;
      g_variant_get(parameters, "(@ai@as)", &ids, &names);
      auto wanted_ids = id_list(ids);
      const auto wanted_names = string_list(names);
      g_variant_unref(ids);
      g_variant_unref(names);
      // An empty id list asks for the whole menu, so the root and all current entries are filled
      // in. In a list that names ids, unknown ones are left out of the reply without an error.
      if (wanted_ids.empty()) {
        wanted_ids.push_back(0);
        for (const auto& e : tray.shown_.menu) wanted_ids.push_back(e.id);
      }
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      for (auto id : wanted_ids) {
        if (id == 0) g_variant_builder_add(&out, "(i@a{sv})", 0, entry_properties(MenuEntry{}, wanted_names));
        else if (const auto* e = tray.entry(id)) g_variant_builder_add(&out, "(i@a{sv})", id, entry_properties(*e, wanted_names));
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    } else if (name == "GetProperty") {
      gint32 id = 0;
      const gchar* property = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &property);
      const auto* e = id == 0 ? nullptr : tray.entry(id);
      if (id != 0 && !e) return unknown_id(invocation, id);
      // Asks for just the one property. An entry that lacks it, such as a separator asked for
      // "label", gives an empty dictionary, so the lookup below finds nothing and the call is
      // answered with an error.
      GVariant* props = entry_properties(e ? *e : MenuEntry{}, {property});
      GVariant* value = g_variant_lookup_value(props, property, nullptr);
      // props is floating and goes into no reply, so it is sunk and released here. The value found
      // keeps a reference of its own, and since it is not floating, the reply adds another; hence
      // the release after replying.
      g_variant_unref(g_variant_ref_sink(props));
      if (!value) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "menu item %d has no property %s", id,
                                              property);
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (name == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      if (!tray.menu_event(id, event)) return unknown_id(invocation, id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      std::size_t count = 0;
      std::size_t failed = 0;
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* data = nullptr;
      guint32 timestamp = 0;
      // Each round returns a new reference in data, which is released at the end of the round,
      // while event is borrowed from the message.
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &timestamp)) {
        ++count;
        if (!tray.menu_event(id, event)) {
          ++failed;
          g_variant_builder_add(&errors, "i", id);
        }
        g_variant_unref(data);
      }
      g_variant_iter_free(events);
      // The call fails as a whole only if every event named an unknown entry. With three events of
      // which one names the unknown id 9, the other two take effect and the reply lists 9; an
      // empty group gets an empty list.
      if (count > 0 && failed == count) {
        g_variant_builder_clear(&errors);
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such menu items");
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    } else if (name == "AboutToShow") {
      gint32 id = 0;
      g_variant_get(parameters, "(i)", &id);
      if (id != 0 && !tray.entry(id)) return unknown_id(invocation, id);
      // Never asks for a refresh before opening: changes are already announced by the signals from
      // sync().
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
      GVariant* ids = nullptr;
      g_variant_get(parameters, "(@ai)", &ids);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      for (auto id : id_list(ids))
        if (id != 0 && !tray.entry(id)) g_variant_builder_add(&errors, "i", id);
      g_variant_unref(ids);
      // The first list, menus in need of an update, is always empty; the second holds the ids that
      // match no entry.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), &errors));
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
    }
  }

  static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
                                 gpointer) {
    const std::string_view name = property;
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  const std::string title_;
  // Created in the constructor, so jobs can be queued before the thread runs; they wait until it
  // iterates the context.
  GMainContext* const context_;
  GMainLoop* loop_ = nullptr;
  // Guards stopping_ and the start of the thread in show(); the bus state further down is kept to
  // one thread instead.
  std::mutex mutex_;
  bool stopping_ = false;
  std::thread thread_;
  // True while a sync is queued and has not started yet.
  std::atomic<bool> sync_pending_{false};

  // Bus thread only.
  GCancellable* cancellable_ = g_cancellable_new();
  // Stays null without a reachable session bus.
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint item_object_ = 0;
  guint menu_object_ = 0;
  guint watcher_watch_ = 0;
  // GIO's id for the name request, 0 while none is held. It is set before the bus grants the name;
  // name_acquired_ tells when it has.
  guint name_owner_ = 0;
  unsigned name_serial_ = 0;
  std::string item_name_;
  bool name_acquired_ = false;
  bool watcher_present_ = false;
  bool told_no_host_ = false;
  bool closing_ = false;
  std::shared_ptr<shell::TrayIcon> icon_;
  Shown shown_;
  // Keys of vanished items remain until another icon is shown, so an item that returns gets its
  // old number.
  std::map<std::string, std::int32_t> ids_;
  // Starts at 1 because 0 is the root of the menu.
  std::int32_t next_id_ = 1;
  // Sent with LayoutUpdated and GetLayout, so the desktop can tell whether the layout it holds is
  // out of date. It goes on counting when another icon is shown.
  std::uint32_t revision_ = 0;
};

}  // namespace

// Must be a shared_ptr: show() relies on weak_from_this(), which is empty for an object not owned
// by one, and model changes would then go unnoticed. Neither the thread nor the bus connection
// exists until the first show().
std::shared_ptr<DesktopTray> make_desktop_tray(std::string title) { return std::make_shared<StatusNotifierTray>(std::move(title)); }

}  // namespace briva::platform
