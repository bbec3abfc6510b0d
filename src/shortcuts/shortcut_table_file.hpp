#pragma once
// The shortcut worker's two writes of the quick-settings file, each under
// the settings lock: the migrated record written back once at start, and a
// new table with the other members kept as read.
#include <string>

#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "records/shortcut_settings.hpp"

namespace briva::shortcuts {

// Writes the record back when the file holds a table of an older schema;
// nothing when there is no file or the schema is current. Errors: "settings
// lock unavailable", the path's, the read's, the reader's.
Status persist_pending_shortcut_migration(const shell::App& app);

// Sets the table (schema 2, no migration warning) in the stored record, or in
// the defaults when there is no file. Errors: "настройки заняты другой
// записью", the path's, "настройки не прочитались: …", "файл настроек
// повреждён: …", the write's. An unreadable file is never overwritten.
Status write_shortcut_table(const shell::App& app, const records::GlobalShortcutSettings& table);

}  // namespace briva::shortcuts
