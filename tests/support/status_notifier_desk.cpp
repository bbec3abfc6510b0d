/*
 * Plays the desktop panel to tray icons over one D-Bus connection. A thread started by the
 * constructor runs a GLib loop, on which signals and calls to the watcher arrive; their handlers
 * change items_, paths_ and signals_ under mutex_ and notify changed_, which the wait functions
 * sleep on. Reads and clicks are blocking calls made from the caller's own thread, so the loop
 * stays free to handle what they set off. Items can register only after start_watcher(), and a
 * menu click first reads the item to learn where its menu lives.
 */
#include "support/status_notifier_desk.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <stdexcept>

namespace briva::testing {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";

// GDBus checks incoming calls against this description and refuses undeclared methods or wrong
// argument types itself, so the handler can unpack its one string unchecked.
constexpr const char* kWatcherXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
</node>)xml";

// Takes ownership: the error must be set, and is gone afterwards.
std::string error_text(GError* error) {
  std::string text = error->message;
  g_error_free(error);
  return text;
}

}  // namespace

// The context and loop exist before the thread does, so on_bus_thread() can queue work however
// early it is called. `ready` tells the constructor how run() got on with connecting.
struct StatusNotifierDesk::Bus {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  std::string address;
  std::promise<void> ready;
};

StatusNotifierDesk::StatusNotifierDesk(const std::string& bus_address) : bus_(new Bus) {
  bus_->address = bus_address;
  auto ready = bus_->ready.get_future();
  thread_ = std::thread([this] { run(); });
  // Blocks until run() has stored the connection, which the other methods then read from their own
  // threads without a lock.
  ready.get();
}

StatusNotifierDesk::~StatusNotifierDesk() {
  // Quitting is queued as a job because a quit that came before g_main_loop_run() would be lost; a
  // queued one waits until the loop runs.
  on_bus_thread([this] { g_main_loop_quit(bus_->loop); });
  // Joined before anything is released, since the loop and its handlers use the connection, the
  // context and this object.
  thread_.join();
  if (bus_->connection) {
    g_dbus_connection_close_sync(bus_->connection, nullptr, nullptr);
    g_object_unref(bus_->connection);
  }
  g_dbus_node_info_unref(bus_->node);
  g_main_loop_unref(bus_->loop);
  g_main_context_unref(bus_->context);
  delete bus_;
}

void StatusNotifierDesk::on_bus_thread(std::function<void()> job) {
  // GLib carries a single pointer, so the job moves to the heap and the destroy callback deletes
  // it. The call from another thread returns before the job has run, so what the job captures must
  // live on.
  auto* boxed = new std::function<void()>(std::move(job));
  g_main_context_invoke_full(
      bus_->context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Runs the job once; otherwise the loop would call it again and again.
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void StatusNotifierDesk::run() {
  // GDBus delivers signals to the context that is the thread's default at the time of subscribing,
  // so this has to come before the subscription.
  g_main_context_push_thread_default(bus_->context);
  GError* error = nullptr;
  bus_->connection = g_dbus_connection_new_for_address_sync(
      bus_->address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus_->connection) {
    bus_->ready.set_exception(std::make_exception_ptr(std::runtime_error("desk: no bus: " + error_text(error))));
    g_main_context_pop_thread_default(bus_->context);
    return;
  }
  // Every signal of the items, counted by name.
  g_dbus_connection_signal_subscribe(
      bus_->connection, nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* signal, GVariant* parameters, gpointer self) {
        auto& desk = *static_cast<StatusNotifierDesk*>(self);
        const std::string_view iface = interface;
        if (iface == "org.kde.StatusNotifierItem" || iface == "com.canonical.dbusmenu") {
          std::lock_guard lock(desk.mutex_);
          // Both interfaces share one map keyed by the bare signal name, so counts are summed over
          // all items.
          ++desk.signals_[signal];
          desk.changed_.notify_all();
        } else if (iface == "org.freedesktop.DBus" && std::string_view(signal) == "NameOwnerChanged") {
          const gchar* name = nullptr;
          const gchar* new_owner = nullptr;
          g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &new_owner);
          // An empty new owner means the name left the bus. A name that merely passed to another
          // connection keeps its item.
          if (*new_owner != '\0') return;
          std::lock_guard lock(desk.mutex_);
          // Items registered by path are kept under their unique name, such as ":1.7", so the end
          // of that connection drops them as well. Names that were never registered match nothing.
          std::erase(desk.items_, std::string(name));
          desk.paths_.erase(std::string(name));
          desk.changed_.notify_all();
        }
      },
      this, nullptr);
  // Set only now, so the constructor does not return before the connection and the signal
  // subscription are in place.
  bus_->ready.set_value();
  g_main_loop_run(bus_->loop);
  g_main_context_pop_thread_default(bus_->context);
}

void StatusNotifierDesk::start_watcher() {
  // Registered on the bus thread because GDBus calls an object's handlers in the context that was
  // the default when it was registered.
  on_bus_thread([this] {
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto& desk = *static_cast<StatusNotifierDesk*>(self);
          const gchar* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          if (std::string_view(method) == "RegisterStatusNotifierItem") {
            // A path names an object of the caller's own connection.
            const std::string name = service[0] == '/' ? std::string(sender) : std::string(service);
            {
              std::lock_guard lock(desk.mutex_);
              // Path "/a/Item" from sender ":1.7" is kept as ":1.7" with "/a/Item"; service
              // "org.a.Item" is kept under that name with the standard path. Registering a name
              // again replaces its path but adds no second entry to items_, so the order and the
              // count stay as they were.
              desk.paths_[name] = service[0] == '/' ? std::string(service) : std::string(kItemPath);
              if (std::find(desk.items_.begin(), desk.items_.end(), name) == desk.items_.end()) desk.items_.push_back(name);
              desk.changed_.notify_all();
            }
            // Sent after the lock is released. The interface has the same name as the bus name,
            // hence kWatcherName in its place.
            g_dbus_connection_emit_signal(desk.bus_->connection, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                          g_variant_new("(s)", name.c_str()), nullptr);
          }
          // A host's registration also ends here: it gets an empty reply and nothing is recorded.
          // Each call needs an answer, or the caller would wait until its timeout.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**, gpointer self) -> GVariant* {
          auto& desk = *static_cast<StatusNotifierDesk*>(self);
          const std::string_view name = property;
          // Answered with true even when no host registered, so that items find a panel ready to
          // show them.
          if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          if (name == "ProtocolVersion") return g_variant_new_int32(0);
          std::vector<const gchar*> names;
          // `names` points into the strings of items_, so the lock must last until
          // g_variant_new_strv() has copied them. The length is passed because the list has no
          // closing null.
          std::lock_guard lock(desk.mutex_);
          for (const auto& item : desk.items_) names.push_back(item.c_str());
          return g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
        },
        nullptr,
        {}};
    g_dbus_connection_register_object(bus_->connection, kWatcherPath, g_dbus_node_info_lookup_interface(bus_->node, kWatcherName),
                                      &vtable, this, nullptr, nullptr);
    // The name comes after the object, so an item that reacts to the name's appearance finds
    // something to register with.
    g_bus_own_name_on_connection(
        bus_->connection, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          auto& desk = *static_cast<StatusNotifierDesk*>(self);
          std::lock_guard lock(desk.mutex_);
          desk.watcher_owned_ = true;
          desk.changed_.notify_all();
        },
        nullptr, this, nullptr);
  });
  std::unique_lock lock(mutex_);
  // The flag, not the notification, is what counts, so a name granted before the wait began is not
  // missed.
  if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return watcher_owned_; }))
    throw std::runtime_error("desk: the watcher's name was not given");
}

std::vector<std::string> StatusNotifierDesk::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

bool StatusNotifierDesk::wait_for_items(const std::function<bool(const std::vector<std::string>&)>& condition,
                                        std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The condition runs with mutex_ held, so it must not call items() or other methods here that
  // lock it; that would deadlock. It is checked before the first sleep and once more at the limit.
  return changed_.wait_for(lock, limit, [&] { return condition(items_); });
}

std::string StatusNotifierDesk::wait_for_one_item(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Two or more items also fail this test, so "" can mean too many as well as none.
  if (!changed_.wait_for(lock, limit, [&] { return items_.size() == 1; })) return {};
  return items_.front();
}

std::string StatusNotifierDesk::item_path(const std::string& service) const {
  std::lock_guard lock(mutex_);
  auto it = paths_.find(service);
  return it == paths_.end() ? std::string(kItemPath) : it->second;
}

StatusNotifierDesk::Item StatusNotifierDesk::item(const std::string& service) const {
  GError* error = nullptr;
  // item_path() gives the lock back before the call goes out, so the bus thread can go on
  // recording signals for the up to five seconds this may take.
  GVariant* reply = g_dbus_connection_call_sync(bus_->connection, service.c_str(), item_path(service).c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                                                g_variant_new("(s)", "org.kde.StatusNotifierItem"), G_VARIANT_TYPE("(a{sv})"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) throw std::runtime_error("desk: item properties: " + error_text(error));
  GVariant* props = g_variant_get_child_value(reply, 0);
  Item item;
  auto text = [&](const char* key) {
    // A missing key leaves "" in place. The looked-up text belongs to `props` and is copied before
    // that is released.
    const gchar* value = "";
    g_variant_lookup(props, key, "&s", &value);
    return std::string(value);
  };
  item.id = text("Id");
  item.title = text("Title");
  item.status = text("Status");
  item.icon_name = text("IconName");
  item.icon_theme_path = text("IconThemePath");
  const gchar* menu = "";
  g_variant_lookup(props, "Menu", "&o", &menu);
  item.menu = menu;
  // Stays true when the item does not send the property. GLib writes a gboolean, which is wider
  // than bool, so the value cannot go straight into the field.
  gboolean is_menu = TRUE;
  g_variant_lookup(props, "ItemIsMenu", "b", &is_menu);
  item.item_is_menu = is_menu != FALSE;
  if (GVariant* tooltip = g_variant_lookup_value(props, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    const gchar* title = "";
    // The parts are icon name, pixmaps, title and text; only the title is taken, and nulls skip
    // the rest.
    g_variant_get(tooltip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
    item.tooltip = title;
    g_variant_unref(tooltip);
  }
  if (GVariant* pixmaps = g_variant_lookup_value(props, "IconPixmap", G_VARIANT_TYPE("a(iiay)"))) {
    GVariantIter iter;
    g_variant_iter_init(&iter, pixmaps);
    gint32 width = 0;
    gint32 height = 0;
    GVariant* bytes = nullptr;
    // Each round hands over a new reference to the bytes, released below once they are copied into
    // the Pixmap.
    while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
      gsize size = 0;
      const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
      item.icon.push_back(Pixmap{width, height, std::vector<std::uint8_t>(data, data + size)});
      g_variant_unref(bytes);
    }
    g_variant_unref(pixmaps);
  }
  g_variant_unref(props);
  g_variant_unref(reply);
  return item;
}

std::vector<StatusNotifierDesk::Entry> StatusNotifierDesk::menu(const std::string& service) const {
  // The menu's path is read afresh from the item, so a failed property read throws from here too.
  const auto path = item(service).menu;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_->connection, service.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                                G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) throw std::runtime_error("desk: menu layout: " + error_text(error));
  GVariant* children = nullptr;
  // The reply holds a revision and the root as id, properties and children. Only the root's direct
  // children become entries; what lies below them is skipped.
  g_variant_get(reply, "(u(ia{sv}@av))", nullptr, nullptr, nullptr, &children);
  std::vector<Entry> entries;
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  GVariant* child = nullptr;
  while (g_variant_iter_next(&iter, "v", &child)) {
    Entry entry;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &entry.id, &props, nullptr);
    const gchar* label = "";
    if (g_variant_lookup(props, "label", "&s", &label)) entry.label = label;
    // A dbusmenu server may leave out properties that have their default value, so a missing
    // "enabled" or "visible" counts as true, and a missing "type" as an ordinary entry.
    gboolean flag = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &flag)) entry.enabled = flag != FALSE;
    flag = TRUE;
    if (g_variant_lookup(props, "visible", "b", &flag)) entry.visible = flag != FALSE;
    const gchar* type = "";
    if (g_variant_lookup(props, "type", "&s", &type)) entry.separator = std::string_view(type) == "separator";
    entries.push_back(std::move(entry));
    g_variant_unref(props);
    g_variant_unref(child);
  }
  g_variant_unref(children);
  g_variant_unref(reply);
  return entries;
}

// Reads the menu again on each call, so the id fits the present layout. With equal labels the
// first entry wins.
std::int32_t StatusNotifierDesk::entry_id(const std::string& service, const std::string& label) const {
  for (const auto& entry : menu(service))
    if (entry.label == label) return entry.id;
  return -1;
}

namespace {
// Returns the error's text where item() and menu() throw, so a test can check a refusal. The call
// takes over the floating `parameters`, so callers have nothing to release.
std::string call(GDBusConnection* connection, const std::string& service, const char* path, const char* interface, const char* method,
                 GVariant* parameters) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, service.c_str(), path, interface, method, parameters, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) return error_text(error);
  g_variant_unref(reply);
  return {};
}
}  // namespace

std::string StatusNotifierDesk::activate(const std::string& service) const {
  // The two numbers are the x and y of the click on the screen.
  return call(bus_->connection, service, item_path(service).c_str(), "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 10));
}

std::string StatusNotifierDesk::secondary_activate(const std::string& service) const {
  return call(bus_->connection, service, item_path(service).c_str(), "org.kde.StatusNotifierItem", "SecondaryActivate",
              g_variant_new("(ii)", 10, 10));
}

std::string StatusNotifierDesk::click(const std::string& service, std::int32_t entry) const {
  // This read can still throw; only an error of the click itself comes back as text.
  const auto path = item(service).menu;
  return call(bus_->connection, service, path.c_str(), "com.canonical.dbusmenu", "Event",
              g_variant_new("(isvu)", entry, "clicked", g_variant_new_int32(0), 0u));
}

std::size_t StatusNotifierDesk::signal_count(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = signals_.find(name);
  return it == signals_.end() ? 0 : it->second;
}

// Take signal_count() before the action and pass it as `above`: with 2 counted so far, the wait
// ends at the third signal, even if that came before the wait began.
bool StatusNotifierDesk::wait_for_signal(const std::string& name, std::size_t above, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    auto it = signals_.find(name);
    return it != signals_.end() && it->second > above;
  });
}

std::pair<std::uint32_t, std::uint32_t> png_size(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(24, '\0');
  // A PNG starts with an 8-byte signature and the 4-byte length of its first chunk, so "IHDR" sits
  // at 12, the width at 16 and the height at 20. The 24 bytes read end right after the height; a
  // shorter file gives {0, 0}.
  if (!in.read(head.data(), 24) || head.compare(1, 3, "PNG") != 0 || head.compare(12, 4, "IHDR") != 0) return {0, 0};
  auto be = [&](std::size_t at) {
    // Big-endian: bytes 0, 0, 1, 0 give 256. Going through uint8_t keeps a byte from 0x80 up from
    // being sign-extended where char is signed.
    return (std::uint32_t(std::uint8_t(head[at])) << 24) | (std::uint32_t(std::uint8_t(head[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(head[at + 2])) << 8) | std::uint32_t(std::uint8_t(head[at + 3]));
  };
  return {be(16), be(20)};
}

}  // namespace briva::testing
