#pragma once
// The quick-settings record: the user's persisted preferences, one flat
// record of 22 keys. Its JSON form, the reading rules, the two migrations
// (shortcut schema, locale policy) and the normalisation every read runs.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/shell/web_host.hpp"  // shell::Json
#include "records/shortcut_settings.hpp"

namespace briva::settings {

inline constexpr std::uint8_t UI_LOCALE_POLICY_VERSION = 2;
inline constexpr std::uint32_t GLOBAL_SHORTCUTS_SCHEMA_VERSION = 2;
inline constexpr std::size_t STT_LANGUAGE_HINTS_MAX = 60;
inline constexpr std::string_view LEGACY_TOGGLE_OVERLAY_ACCELERATOR = "CommandOrControl+Alt+Enter";

inline constexpr std::array<std::string_view, 9> SUPPORTED_UI_LOCALES = {"ru", "en", "es", "de", "fr",
                                                                        "ja", "it", "ko", "pt-BR"};
inline constexpr std::array<std::string_view, 60> SUPPORTED_STT_LANGUAGES = {
    "af", "sq", "ar", "az", "eu", "be", "bn", "bs", "bg", "ca", "zh", "hr", "cs", "da", "nl",
    "en", "et", "fi", "fr", "gl", "de", "el", "gu", "he", "hi", "hu", "id", "it", "ja", "kn",
    "kk", "ko", "lv", "lt", "mk", "ms", "ml", "mr", "no", "fa", "pl", "pt", "pa", "ro", "ru",
    "sr", "sk", "sl", "es", "sw", "sv", "tl", "ta", "te", "th", "tr", "uk", "ur", "vi", "cy"};

std::string default_locale_en();
std::vector<std::string> default_stt_language_hints();
std::string default_theme();

// Member initialisers are the values an absent key reads as; a new record
// comes from default_quick_settings, which differs in three keys.
struct QuickSettings {
  bool smart = false;
  bool screenshots = false;
  std::string mic_name;
  std::string loopback_name;
  std::string user_mode;
  bool agc = true;
  bool screenshots_master = true;
  std::string theme = default_theme();
  std::string ui_locale = default_locale_en();
  bool ui_locale_initialized = false;
  bool ui_locale_pending_sync = false;
  std::uint8_t ui_locale_policy_version = 0;
  std::vector<std::string> stt_language_hints = default_stt_language_hints();
  std::string output_locale = default_locale_en();
  bool meeting_start_suggestions = true;
  bool markdown_export_enabled = true;
  std::string markdown_export_dir;
  bool onboarding_completed = false;
  records::GlobalShortcutSettings global_shortcuts = records::default_global_shortcuts();
  std::uint32_t global_shortcuts_schema_version = 0;
  std::optional<shell::Json> global_shortcuts_backup;
  std::optional<std::string> shortcut_migration_warning;

  bool operator==(const QuickSettings&) const = default;
};

// A new record: current locale policy and shortcut schema, locale chosen.
QuickSettings default_quick_settings();

bool is_supported_ui_locale(std::string_view locale);
// 1 to 60 entries, each exactly one of the supported codes, none twice.
bool is_supported_stt_language_list(const std::vector<std::string>& hints);

// Moves a stored table to the current shortcut schema, in place, before the
// record is decoded. Does nothing to a value that is not an object.
void migrate_shortcut_schema(shell::Json& document);

// Reads a record from JSON: an object (unknown keys ignored, absent keys at
// their absent-key values) or an array of at most 22 values in key order.
// A present key of the wrong type or range fails the whole reading.
Result<QuickSettings> decode_quick_settings(const shell::Json& value);

// The JSON form: keys in record order; the backup and the warning only when
// present.
shell::Json quick_settings_to_json(const QuickSettings& settings);

// Compact text of the JSON form.
std::string serialize_quick_settings(const QuickSettings& settings);

// The file form: two-space indentation, no final newline. An error only for
// text that cannot be written as JSON.
Result<std::string> serialize_quick_settings_pretty(const QuickSettings& settings);

// Applies the locale policy and replaces unsupported locales and language
// lists (each replacement logged once). Idempotent.
QuickSettings normalize_quick_settings(QuickSettings settings);

// JSON text → migration → decoding → normalisation. Never writes.
Result<QuickSettings> parse_quick_settings(std::string_view text);

}  // namespace briva::settings
