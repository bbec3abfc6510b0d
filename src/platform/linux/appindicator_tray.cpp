// The tray icon on the desktop through libayatana-appindicator: an
// AppIndicator, which the library puts on the session bus as a
// StatusNotifierItem and registers with org.kde.StatusNotifierWatcher (and,
// where a desktop has no watcher, shows in the older system tray), and a
// GtkMenu, which libdbusmenu-gtk exports over com.canonical.dbusmenu.
//
// All GTK work runs on GTK's thread, which runs GLib's default main
// context: the main thread when the native windows run GTK's loop there,
// else the tray's own "tray-gtk" thread. Every job is queued to that
// context, never run on the calling thread.
//
// What an AppIndicator carries: an icon by name (the model's picture is
// written as a PNG to a folder of the user's that the item names as its
// icon theme path), a title (the model's tooltip: the item has no tooltip
// of its own), a status (Active while the model is visible, Passive while
// it is hidden) and the menu. A click on the icon opens the menu, as
// AppIndicators do; a middle click (SecondaryActivate) runs the menu's
// first entry.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/desktop_tray.hpp"
#include "platform/services.hpp"

namespace briva::platform {

namespace {

constexpr std::string_view kTarget = "briva_assistant_lib::platform";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr std::string_view kNoHost = "tray: no StatusNotifierItem host on the desktop; the tray icon is not shown";
constexpr const char* kIconSize = "32x32";

// Runs `job` on GTK's thread: whichever thread runs GLib's default main
// context. Queued, never run on the calling thread.
void on_gtk_thread(std::function<void()> job) {
  auto* boxed = new std::function<void()>(std::move(job));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// GTK on a thread of the tray's own, once per process: it opens the display
// and runs GLib's default loop for the life of the process. Where it cannot,
// one line says why and the queued jobs never run.
void start_own_gtk_thread() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto started = spawn_named_thread("tray-gtk", [] {
      GMainContext* context = g_main_context_default();
      if (!g_main_context_acquire(context)) {
        log::warn(kTarget, "tray: GLib's default main loop belongs to another thread; the tray icon is not shown");
        return;
      }
      if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const bool named = (display != nullptr && *display != '\0') || (wayland != nullptr && *wayland != '\0');
        log::info(kTarget, "tray: no display for the tray icon; the tray icon is not shown",
                  {{"reason", named ? std::string("the display cannot be opened") : std::string("no display is set")}});
        g_main_context_release(context);
        return;
      }
      GMainLoop* loop = g_main_loop_new(context, FALSE);
      g_main_loop_run(loop);
    });
    if (!started) log::warn(kTarget, "tray: the tray's GTK thread could not start; the tray icon is not shown", {{"error", started.error()}});
  });
}

// The bus of the desktop session, never an autolaunched one: the address
// the session exports, else the per-user bus socket; empty without either.
std::string session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::error_code ec;
    if (std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec)) return "unix:path=" + std::string(runtime) + "/bus";
  }
  return {};
}

std::string safe_name(std::string_view text) {
  std::string out;
  for (char c : text) out += g_ascii_isalnum(c) ? g_ascii_tolower(c) : '-';
  return out.empty() ? std::string("tray") : out;
}

std::uint32_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t hash = 2166136261u;
  for (auto b : bytes) hash = (hash ^ b) * 16777619u;
  return hash;
}

// A folder of this user's for the icon pictures: under XDG_RUNTIME_DIR, else
// under the temporary folder with the user id in its name; made 0700 and
// taken only when it is a real folder of this user's.
std::optional<std::filesystem::path> icon_folder(const std::string& product) {
  std::filesystem::path folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && std::filesystem::path(runtime).is_absolute())
    folder = std::filesystem::path(runtime) / (safe_name(product) + "-tray");
  else
    folder = std::filesystem::path(g_get_tmp_dir()) / fmt::format("{}-tray-{}", safe_name(product), getuid());
  (void)::mkdir(folder.c_str(), 0700);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) return std::nullopt;
  return folder;
}

// Writes `pixbuf` to `path` through a temporary file beside it.
Status write_png(GdkPixbuf* pixbuf, const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const auto temporary = path.string() + fmt::format(".{}.tmp", getpid());
  GError* error = nullptr;
  if (!gdk_pixbuf_save(pixbuf, temporary.c_str(), "png", &error, nullptr)) {
    std::string text = error != nullptr ? error->message : "the picture could not be written";
    if (error != nullptr) g_error_free(error);
    std::filesystem::remove(temporary, ec);
    return err(text);
  }
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return err("the picture could not be put in place: " + ec.message());
  }
  return {};
}

// Everything on GTK's side: touched on GTK's thread only (but for the
// pending-sync flag).
class Side : public std::enable_shared_from_this<Side> {
 public:
  explicit Side(std::string title) : title_(std::move(title)) {}

  // Any thread.
  void schedule_sync() {
    if (sync_pending_.exchange(true)) return;
    on_gtk_thread([self = shared_from_this()] { self->sync(); });
  }

  void attach(std::shared_ptr<shell::TrayIcon> icon) {
    if (closed_) return;
    if (indicator_ && icon_ && icon_->id() != icon->id()) drop_indicator();
    icon_ = std::move(icon);
    if (!connect_bus()) return;
    if (!indicator_) make_indicator();
    sync();
  }

  void close() {
    closed_ = true;
    drop_indicator();
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    watch_ = 0;
    if (bus_) g_object_unref(bus_);
    bus_ = nullptr;
    icon_.reset();
  }

 private:
  void say_no_host(const std::string& reason) {
    if (told_no_host_) return;
    told_no_host_ = true;
    log::info(kTarget, std::string(kNoHost), {{"reason", reason}});
  }

  bool connect_bus() {
    if (bus_) return true;
    if (bus_tried_) return false;
    bus_tried_ = true;
    if (session_bus_address().empty()) {
      say_no_host("no session bus");
      return false;
    }
    // The library takes the same shared connection. GIO would end the
    // process when the bus goes away; losing it must only lose the icon.
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
      say_no_host(std::string("session bus unreachable: ") + (error != nullptr ? error->message : "unknown error"));
      if (error != nullptr) g_error_free(error);
      return false;
    }
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    // Whether a desktop shows items at all: the library registers the item
    // whenever a watcher is there, and only this line says when none is.
    watch_ = g_bus_watch_name_on_connection(
        bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<Side*>(self)->say_no_host("no StatusNotifierWatcher on the session bus"); },
        this, nullptr);
    return true;
  }

  void make_indicator() {
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    indicator_ = app_indicator_new(icon_->id().c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(indicator_, title_.c_str());
    if (auto folder = icon_folder(title_)) {
      folder_ = *folder;
      app_indicator_set_icon_theme_path(indicator_, folder_.c_str());
    }
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
      if (connected) log::info(kTarget, "tray: icon shown in the desktop's notification area", {{"id", static_cast<Side*>(self)->icon_->id()}});
    }), this);
    shown_ = {};
  }

  void drop_indicator() {
    if (indicator_) {
      g_signal_handlers_disconnect_by_data(indicator_, this);
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
      indicator_ = nullptr;
    }
    for (auto& [key, widget] : widgets_) {
      g_signal_handlers_disconnect_by_data(widget, this);
      g_object_unref(widget);
    }
    widgets_.clear();
    order_.clear();
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
      menu_ = nullptr;
    }
    menu_set_ = false;
    secondary_ = nullptr;
  }

  // ---- keeping the desktop in step with the model

  void sync() {
    sync_pending_ = false;
    if (closed_ || !indicator_ || !icon_) return;
    sync_menu();
    sync_icon();
    const auto tooltip = icon_->tooltip();
    const std::string& title = tooltip.empty() ? title_ : tooltip;
    if (title != shown_.title) app_indicator_set_title(indicator_, title.c_str());
    shown_.title = title;
    const bool visible = icon_->visible();
    // Set after the menu: the library puts the item on the bus once it has one.
    if (!shown_.status_set || visible != shown_.visible)
      app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    shown_.visible = visible;
    shown_.status_set = true;
  }

  void sync_icon() {
    const auto image = icon_->icon();
    std::string name;
    if (image && image->width > 0 && image->height > 0 && image->rgba.size() == std::size_t{image->width} * image->height * 4) {
      name = fmt::format("{}-{}-{:08x}", safe_name(title_), safe_name(image->name), fnv1a(image->rgba));
      if (!written_.contains(name)) {
        if (auto saved = save_icon(*image, name); saved) written_.insert(name);
        else {
          log::warn(kTarget, "tray: the icon's picture could not be written", {{"error", saved.error()}});
          name.clear();
        }
      }
    }
    if (!shown_.icon_set || name != shown_.icon) app_indicator_set_icon_full(indicator_, name.c_str(), title_.c_str());
    shown_.icon = name;
    shown_.icon_set = true;
  }

  // The picture in the icon folder, flat (as most hosts look it up) and in
  // the hicolor layout (as KDE's does).
  Status save_icon(const shell::Image& image, const std::string& name) {
    if (folder_.empty()) return err("no folder of the user's for the icon's picture");
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                 static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
    Status written = write_png(pixbuf, folder_ / (name + ".png"));
    if (written) written = write_png(pixbuf, folder_ / "hicolor" / kIconSize / "apps" / (name + ".png"));
    g_object_unref(pixbuf);
    return written;
  }

  GtkWidget* widget_for(const std::string& key, const shell::TrayMenuItem& item) {
    if (auto it = widgets_.find(key); it != widgets_.end()) return it->second;
    GtkWidget* widget = nullptr;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_label(item.text.c_str());
      g_object_set_data_full(G_OBJECT(widget), "briva-item-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer self) {
        static_cast<Side*>(self)->activated(static_cast<const char*>(g_object_get_data(G_OBJECT(activated), "briva-item-id")));
      }), this);
    }
    g_object_ref_sink(widget);
    gtk_widget_show(widget);
    widgets_.emplace(key, widget);
    return widget;
  }

  void sync_menu() {
    std::vector<std::string> keys;
    std::vector<GtkWidget*> wanted;
    int separators = 0;
    for (const auto& item : icon_->menu()) {
      // Separators have no id of their own: the n-th one keeps its number.
      const std::string key = item.separator ? fmt::format("\x1fseparator-{}", separators++) : item.id;
      GtkWidget* widget = widget_for(key, item);
      if (!item.separator) {
        if (const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget)); label == nullptr || item.text != label)
          gtk_menu_item_set_label(GTK_MENU_ITEM(widget), item.text.c_str());
        if (gtk_widget_get_sensitive(widget) != (item.enabled ? TRUE : FALSE)) gtk_widget_set_sensitive(widget, item.enabled);
      }
      keys.push_back(key);
      wanted.push_back(widget);
    }
    if (keys != order_) {
      // Out what left, then each wanted entry to its place.
      for (const auto& key : order_)
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) gtk_container_remove(GTK_CONTAINER(menu_), widgets_.at(key));
      for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (gtk_widget_get_parent(wanted[i]) == menu_) gtk_menu_reorder_child(GTK_MENU(menu_), wanted[i], static_cast<gint>(i));
        else gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), wanted[i], static_cast<gint>(i));
      }
      order_ = keys;
    }
    if (!menu_set_) {
      app_indicator_set_menu(indicator_, GTK_MENU(menu_));
      menu_set_ = true;
    }
    // A middle click runs the first entry (Open in the program's menu).
    GtkWidget* first = nullptr;
    for (std::size_t i = 0; i < keys.size() && first == nullptr; ++i)
      if (keys[i].front() != '\x1f') first = wanted[i];
    if (first != secondary_) {
      app_indicator_set_secondary_activate_target(indicator_, first);
      secondary_ = first;
    }
  }

  void activated(const char* item_id) {
    // A hidden icon takes no clicks (a host may still send them). Hidden as
    // the desktop last saw it: the library hands a click over a moment after
    // it came, when the model may already be shown again.
    if (item_id == nullptr || !icon_ || !shown_.status_set || !shown_.visible) return;
    (void)icon_->menu_event(item_id);
  }

  struct Shown {
    std::string title;
    std::string icon;
    bool icon_set = false;
    bool visible = false;
    bool status_set = false;
  };

  const std::string title_;
  std::atomic<bool> sync_pending_{false};
  bool closed_ = false;
  bool bus_tried_ = false;
  bool told_no_host_ = false;
  GDBusConnection* bus_ = nullptr;
  guint watch_ = 0;
  std::shared_ptr<shell::TrayIcon> icon_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  bool menu_set_ = false;
  GtkWidget* secondary_ = nullptr;
  std::map<std::string, GtkWidget*> widgets_;
  std::vector<std::string> order_;
  std::filesystem::path folder_;
  std::set<std::string> written_;
  Shown shown_;
};

class AppIndicatorTray final : public DesktopTray {
 public:
  AppIndicatorTray(std::string title, TrayGtkLoop loop) : side_(std::make_shared<Side>(std::move(title))), loop_(loop) {}

  ~AppIndicatorTray() override {
    on_gtk_thread([side = side_] { side->close(); });
  }

  void show(std::shared_ptr<shell::TrayIcon> icon) override {
    if (!icon) return;
    if (loop_ == TrayGtkLoop::OwnThread) start_own_gtk_thread();
    const std::weak_ptr<Side> weak = side_;
    icon->on_change([weak] {
      if (auto side = weak.lock()) side->schedule_sync();
    });
    on_gtk_thread([side = side_, icon] { side->attach(icon); });
  }

 private:
  const std::shared_ptr<Side> side_;
  const TrayGtkLoop loop_;
};

}  // namespace

std::shared_ptr<DesktopTray> make_desktop_tray(std::string title, TrayGtkLoop loop) {
  return std::make_shared<AppIndicatorTray>(std::move(title), loop);
}

}  // namespace briva::platform
