#pragma once
// Reading the stored record for the pages and saving a whole record from
// them (the bodies of `get_quick_settings` and `save_quick_settings`).
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "settings/quick_settings.hpp"
#include "settings/settings_lock.hpp"

namespace briva::settings {

// The stored record, normalised; nullopt when there is no file. Errors:
// the path's, "настройки не прочитались: {}", "файл настроек повреждён: {}".
// Takes no lock.
Result<std::optional<QuickSettings>> get_stored_quick_settings(const shell::App& app);

// Saves a whole record under the lock. The stored shortcut keys always win;
// the stored export keys win unless the caller is `home` (with no file
// yet, a caller other than `home` gets the default export keys); the locale
// policy version never goes below the stored one (the current one when
// there is no file yet). Errors: "settings lock unavailable", the path's,
// the read's, the reader's text for a corrupt file, the export folder
// check's, the write's.
Status save_whole_quick_settings(const shell::App& app, QuickSettings incoming, std::string_view window_label,
                                 SettingsLock& lock = QUICK_SETTINGS_LOCK);

}  // namespace briva::settings
