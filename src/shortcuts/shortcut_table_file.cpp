/*
 * Changes the stored quick settings for the shortcut worker. Both functions take the settings lock
 * before reading and keep it until the write is done, so another holder of the lock cannot change
 * the file in between and have its change lost.
 */
#include "shortcuts/shortcut_table_file.hpp"

#include "settings/json_text.hpp"
#include "settings/quick_settings.hpp"
#include "settings/quick_settings_file.hpp"
#include "settings/settings_lock.hpp"

namespace briva::shortcuts {

namespace {
constexpr std::uint32_t kCurrentSchema = 2;

// The file's text; nothing only when it does not exist.
Result<std::optional<std::string>> read_settings_text(const shell::App& app) {
  auto path = settings::quick_settings_path(app);
  if (!path) return Error{path.error()};
  return settings::read_quick_settings_file(*path);
}
}  // namespace

Status persist_pending_shortcut_migration(const shell::App& app) {
  auto lock = settings::QUICK_SETTINGS_LOCK.acquire();
  if (!lock) return err("settings lock unavailable");
  auto text = read_settings_text(app);
  if (!text) return Error{text.error()};
  // No file counts as success, so start-up does not create one just to record a migration.
  if (!*text) return {};
  auto document = settings::parse_json_text(**text);
  if (!document) return Error{document.error()};
  if (document->is_object()) {
    // A version of 2 or more ends here. A version of 1, a missing one or one that is not an
    // unsigned number goes on to be written back.
    auto version = document->find("global_shortcuts_schema_version");
    if (version != document->end() && version->is_number_unsigned() && version->get<std::uint64_t>() > 1) return {};
  }
  // The settings parser reads the text again; the JSON document above serves just for the version
  // check.
  auto record = settings::parse_quick_settings(**text);
  if (!record) return Error{record.error()};
  if (auto written = settings::persist_quick_settings(app, *record); !written) return Error{written.error()};
  return {};
}

Status write_shortcut_table(const shell::App& app, const records::GlobalShortcutSettings& table) {
  auto lock = settings::QUICK_SETTINGS_LOCK.acquire();
  if (!lock) return err("настройки заняты другой записью");
  // Only a missing file starts from the defaults; any other read failure
  // would overwrite every other setting.
  auto text = read_settings_text(app);
  if (!text) return Error{text.error()};
  settings::QuickSettings record = settings::default_quick_settings();
  if (*text) {
    auto stored = settings::parse_quick_settings(**text);
    if (!stored) return err("файл настроек повреждён: " + stored.error());
    record = std::move(*stored);
  }
  record.global_shortcuts = table;
  // Goes with the table: without the newer number, the next start would take the file for an old
  // one and write it back again.
  record.global_shortcuts_schema_version = kCurrentSchema;
  record.shortcut_migration_warning.reset();
  if (auto written = settings::persist_quick_settings(app, record); !written) return Error{written.error()};
  return {};
}

}  // namespace briva::shortcuts
