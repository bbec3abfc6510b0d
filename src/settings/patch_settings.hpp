#pragma once
// Patching single quick settings: the patch table, the merge in byte order
// of the keys, the locked read-merge-write of the file and the after-effects
// (the body of `patch_quick_settings`).
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "settings/quick_settings.hpp"
#include "settings/settings_lock.hpp"

namespace briva::settings {

// The export keys may be patched only from `home`: the refusal text when a
// patch object from another window names either key, else nullopt.
std::optional<std::string> export_keys_window_refusal(const shell::Json& patch, std::string_view window_label);

// Merges a patch object into the record, key by key in ascending byte order
// of the names; the first refused key is the error and nothing is merged.
Result<QuickSettings> merge_quick_settings_patch(QuickSettings record, const shell::Json& patch);

// The whole command: the window rule before anything is read or locked;
// then under the lock read the file fresh (no file: the default record),
// merge, write, and run the after-effects (a `ui_locale` key re-applies the
// interface language, a `meeting_start_suggestions` key updates the meeting
// prompt). Returns the record as written; the calling page tells the other
// windows ("quick-settings-changed"). On any failure nothing is written and no
// after-effect runs.
Result<QuickSettings> patch_stored_quick_settings(shell::App& app, const shell::Json& patch, std::string_view window_label,
                                                  SettingsLock& lock = QUICK_SETTINGS_LOCK);

}  // namespace briva::settings
