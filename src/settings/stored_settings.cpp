/*
 * Reads the stored record for the pages and merges an incoming record with it before writing.
 * Reading goes from path to text to parsed record and keeps a missing file, which is a normal
 * empty result, apart from an unreadable or corrupt one. Saving holds the lock from before its
 * read until after its write, so no other holder can change the file between the two.
 */
#include "settings/stored_settings.hpp"

#include <algorithm>

#include "logging/log.hpp"
#include "settings/export_dir.hpp"
#include "settings/quick_settings_file.hpp"

namespace briva::settings {

namespace {
constexpr std::string_view kStoredSettingsTarget = "briva_assistant_lib::quick_settings";
}

Result<std::optional<QuickSettings>> get_stored_quick_settings(const shell::App& app) {
  auto path = quick_settings_path(app);
  if (!path) return Error{path.error()};
  auto text = read_quick_settings_file(*path);
  if (!text) {
    log::warn(kStoredSettingsTarget, "quick_settings: read failed", {{"path", path->string()}, {"error", text.error()}});
    return Error{text.error()};
  }
  if (!*text) {
    note_no_persisted_file(*path);
    return std::optional<QuickSettings>();
  }
  auto parsed = parse_quick_settings(**text);
  if (!parsed) {
    log::warn(kStoredSettingsTarget, "quick_settings: parse failed", {{"path", path->string()}, {"error", parsed.error()}});
    return err("файл настроек повреждён: " + parsed.error());
  }
  // Changes only the returned copy; the file keeps its own spelling of the folder.
  parsed->markdown_export_dir = path_display_string(parsed->markdown_export_dir);
  return std::optional<QuickSettings>(std::move(*parsed));
}

Status save_whole_quick_settings(const shell::App& app, QuickSettings incoming, std::string_view window_label,
                                 SettingsLock& lock) {
  auto guard = lock.acquire();
  if (!guard) return err("settings lock unavailable");
  auto path = quick_settings_path(app);
  if (!path) return Error{path.error()};
  auto text = read_quick_settings_file(*path);
  // Stopping here keeps an unreadable file from being treated as a missing one and overwritten.
  if (!text) return Error{text.error()};

  const bool from_home = window_label == "home";
  if (!*text) {
    if (!from_home) {
      const auto defaults = default_quick_settings();
      incoming.markdown_export_enabled = defaults.markdown_export_enabled;
      incoming.markdown_export_dir = defaults.markdown_export_dir;
    }
    // A record without a policy version must not reset the languages it carries on the next read.
    incoming.ui_locale_policy_version = std::max(incoming.ui_locale_policy_version, UI_LOCALE_POLICY_VERSION);
  } else {
    auto stored = parse_quick_settings(**text);
    // A corrupt file also ends the save, because its shortcut keys could not be carried over and
    // the write would lose them.
    if (!stored) return Error{stored.error()};
    // Copied for `home` too, so a page that still holds an older record cannot undo a shortcut
    // change.
    incoming.global_shortcuts = stored->global_shortcuts;
    incoming.global_shortcuts_schema_version = stored->global_shortcuts_schema_version;
    incoming.global_shortcuts_backup = stored->global_shortcuts_backup;
    incoming.shortcut_migration_warning = stored->shortcut_migration_warning;
    if (!from_home) {
      incoming.markdown_export_enabled = stored->markdown_export_enabled;
      incoming.markdown_export_dir = stored->markdown_export_dir;
    }
    // The larger number wins: 1 received and 2 stored writes 2, so a stale page cannot lower it.
    incoming.ui_locale_policy_version = std::max(incoming.ui_locale_policy_version, stored->ui_locale_policy_version);
  }

  // Checked, but stored as received (only the display form is applied on write).
  if (auto checked = validate_export_dir(incoming.markdown_export_dir); !checked) return Error{checked.error()};
  if (auto written = persist_quick_settings(app, incoming); !written) return Error{written.error()};
  return {};
}

}  // namespace briva::settings
