#pragma once
// "quick_settings.json" in the per-user configuration folder: where it is,
// the three ways to read it and the one atomic way to write it.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "settings/quick_settings.hpp"

namespace briva::settings {

// The longest `user_mode` written, in bytes of UTF-8.
inline constexpr std::size_t USER_MODE_MAX_BYTES = 8192;

// The configuration folder (created with its parents on every call) joined
// with "quick_settings.json". Errors: "app_config_dir: {}", "mkdir
// app_config_dir: {}".
Result<std::filesystem::path> quick_settings_path(const shell::App& app);

// The sibling the writes fill first: "quick_settings.json.tmp".
std::filesystem::path quick_settings_temporary_path(const std::filesystem::path& file);

// The stored record for back-end readers; nullopt on every problem (each
// outcome is logged). Takes no lock and never writes.
std::optional<QuickSettings> load_quick_settings(const shell::App& app);

// The whole file as UTF-8 text; nullopt only when the file does not exist.
// Any other failure (a folder there, no access, a link loop, text that is
// not UTF-8) is "настройки не прочитались: {}".
Result<std::optional<std::string>> read_quick_settings_file(const std::filesystem::path& path);

// Logs that no settings file exists yet, once per file for the process:
// every reader asks until the first save.
void note_no_persisted_file(const std::filesystem::path& path);

// Checks the language list, cuts `user_mode` to USER_MODE_MAX_BYTES on a
// character boundary and atomically replaces the file with the pretty form.
// Returns the record as written. Takes no lock: callers that read before
// writing hold QUICK_SETTINGS_LOCK throughout.
Result<QuickSettings> persist_quick_settings(const shell::App& app, const QuickSettings& settings);

}  // namespace briva::settings
