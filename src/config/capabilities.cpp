/*
 * Decides which window may call which plugin command by looking it up in a table built once and
 * kept for the life of the program. `build` collects the commands plugin by plugin with a window
 * choice for each group, then attaches the keys and sorts. `plugin_command_permitted` depends on
 * that sort for its binary search. The opener's URL check stands apart from the table and tests
 * only the scheme.
 */
#include "config/capabilities.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace briva::config {

namespace {

// Chooses the windows a group of commands is granted to; `add` turns it into the two flags of an
// entry.
enum Who { Both, MainOnly, HomeOnly };

// Pushes one string and one entry per command, so index i in `storage` and `out` always belong
// together. The entry's key stays empty here, because a view into `storage` could dangle when the
// vector grows.
void add(std::vector<PermittedCommand>& out, std::string_view plugin, std::initializer_list<std::string_view> commands, Who who,
         std::vector<std::string>& storage) {
  for (auto command : commands) {
    storage.push_back(fmt::format("plugin:{}|{}", plugin, command));
    // `HomeOnly` gives main=false, home=true; `MainOnly` the reverse; `Both` sets the two flags.
    out.push_back({{}, who != HomeOnly, who != MainOnly});
  }
}

// The entries' keys are views into `keys`, so those strings must stay unchanged as long as the
// entries are used. A copied table would still point into the strings of its source.
struct Table {
  std::vector<std::string> keys;
  std::vector<PermittedCommand> entries;
};

Table build() {
  Table t;
  t.keys.reserve(128);
  auto& e = t.entries;
  auto& k = t.keys;
  // "tauri_version" is the app plugin's query of the shell's own version.
  add(e, "app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
                 "tauri_version", "version"}, Both, k);
  add(e, "autostart", {"disable", "enable", "is_enabled"}, Both, k);
  add(e, "event", {"emit", "emit_to", "listen", "unlisten"}, Both, k);
  add(e, "image", {"from_bytes", "from_path", "new", "rgba", "size"}, Both, k);
  add(e, "menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
                  "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
                  "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"}, Both, k);
  add(e, "oauth", {"cancel", "start"}, HomeOnly, k);
  add(e, "opener", {"open_url", "reveal_item_in_dir"}, HomeOnly, k);
  add(e, "path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}, Both, k);
  add(e, "process", {"exit", "restart"}, MainOnly, k);
  add(e, "resources", {"close"}, Both, k);
  add(e, "shell", {"open"}, Both, k);
  add(e, "tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
                  "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}, Both, k);
  add(e, "updater", {"check", "download", "download_and_install", "install"}, MainOnly, k);
  add(e, "webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}, Both, k);
  add(e, "window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
                    "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                    "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
                    "scale_factor", "scene_identifier", "theme", "title", "close", "minimize", "start_dragging"}, Both, k);
  add(e, "window", {"maximize", "unmaximize"}, HomeOnly, k);
  add(e, "window", {"set_always_on_top", "set_position", "set_size"}, MainOnly, k);
  // Keys are attached only once `k` has stopped growing, and before the sort, which breaks the
  // pairing by index.
  for (std::size_t i = 0; i < e.size(); ++i) e[i].key = k[i];
  // The lookup looks at a single entry per key, so a command for both windows must be listed once
  // as `Both`, not once under each window.
  std::sort(e.begin(), e.end(), [](const PermittedCommand& a, const PermittedCommand& b) { return a.key < b.key; });
  return t;
}

// A function-local static is initialised once, on the first call, even when threads race to it.
const Table& table() {
  static const Table t = build();
  return t;
}

}  // namespace

std::span<const PermittedCommand> permitted_commands() { return table().entries; }

bool plugin_command_permitted(std::string_view key, std::string_view window_label) {
  const auto& entries = table().entries;
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const PermittedCommand& e, std::string_view k) { return e.key < k; });
  // `lower_bound` gives the first key not less than the wanted one, so an unknown command can land
  // on its neighbour and needs the equality test.
  if (it == entries.end() || it->key != key) return false;
  return (window_label == "main" && it->main) || (window_label == "home" && it->home);
}

std::string acl_refusal(std::string_view key) { return fmt::format("Command {} not allowed by ACL", key); }

bool opener_url_in_scope(std::string_view url) {
  for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"})
    if (url.starts_with(scheme)) return true;
  return false;
}

}  // namespace briva::config
