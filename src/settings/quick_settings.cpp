/*
 * Turns the settings record into JSON and back, and brings stored data up to date on the way in.
 * Parsing runs in a fixed order: JSON text, a duplicate check on the raw text, the shortcut
 * migration on the JSON document, decoding through the field table, then normalisation of the
 * typed record. The migration works on JSON because it must see the stored table before decoding,
 * whereas the locale policy needs only typed fields. Shape and type errors stop the parsing, but
 * unsupported locales and language lists are replaced by English with a warning.
 */
#include "settings/quick_settings.hpp"

#include <algorithm>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "records/shortcut_plan.hpp"
#include "settings/json_text.hpp"

namespace briva::settings {

namespace {

constexpr std::string_view kQuickSettingsTarget = "briva_assistant_lib::quick_settings";
constexpr std::string_view kShortcutDuplicateWarning = "shortcut_duplicate";

using shell::Json;

Error type_error(const Json& value, std::string_view expected, std::string_view key) {
  return err(fmt::format("invalid type: {}, expected {} (key `{}`)", describe_json_value(value), expected, key));
}

Status read_bool(const Json& value, std::string_view key, bool& out) {
  if (!value.is_boolean()) return type_error(value, "a boolean", key);
  out = value.get<bool>();
  return {};
}

Status read_text(const Json& value, std::string_view key, std::string& out) {
  if (!value.is_string()) return type_error(value, "a string", key);
  out = value.get<std::string>();
  return {};
}

// Reads a non-negative integer that must fit Int. For the u8 field, 2 is stored, 256 fails the
// range test, -1 reaches the second error and 2.0 is a type error because it is a floating-point
// number.
template <class Int>
Status read_unsigned(const Json& value, std::string_view key, std::string_view name, Int& out) {
  // A non-negative number may be held as a signed integer when the JSON value was built in code,
  // so both forms are accepted.
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    const auto v = value.get<std::uint64_t>();
    if (v > std::numeric_limits<Int>::max())
      return err(fmt::format("invalid value: integer `{}`, expected {} (key `{}`)", v, name, key));
    out = static_cast<Int>(v);
    return {};
  }
  if (value.is_number_integer())
    return err(fmt::format("invalid value: integer `{}`, expected {} (key `{}`)", value.get<std::int64_t>(), name, key));
  return type_error(value, name, key);
}

Status read_text_list(const Json& value, std::string_view key, std::vector<std::string>& out) {
  if (!value.is_array()) return type_error(value, "a sequence", key);
  // Items go into a separate list first, so a bad item leaves the output untouched.
  std::vector<std::string> list;
  for (const auto& item : value) {
    if (!item.is_string()) return type_error(item, "a string", key);
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return {};
}

using FieldReader = Status (*)(const Json&, QuickSettings&);
// One row per key, used by decode_quick_settings for both input shapes: by name for an object, by
// index for an array. A new setting needs a row here and a line in quick_settings_to_json,
// otherwise it is not read back or is lost on the next save. The array size and the count in the
// length error must change with it.
struct Field {
  std::string_view key;
  FieldReader read;
};

// In record order: the order of keys and of positional values.
const std::array<Field, 22> kFields{{
    {"smart", [](const Json& v, QuickSettings& s) { return read_bool(v, "smart", s.smart); }},
    {"screenshots", [](const Json& v, QuickSettings& s) { return read_bool(v, "screenshots", s.screenshots); }},
    {"mic_name", [](const Json& v, QuickSettings& s) { return read_text(v, "mic_name", s.mic_name); }},
    {"loopback_name", [](const Json& v, QuickSettings& s) { return read_text(v, "loopback_name", s.loopback_name); }},
    {"user_mode", [](const Json& v, QuickSettings& s) { return read_text(v, "user_mode", s.user_mode); }},
    {"agc", [](const Json& v, QuickSettings& s) { return read_bool(v, "agc", s.agc); }},
    {"screenshots_master", [](const Json& v, QuickSettings& s) { return read_bool(v, "screenshots_master", s.screenshots_master); }},
    {"theme", [](const Json& v, QuickSettings& s) { return read_text(v, "theme", s.theme); }},
    {"ui_locale", [](const Json& v, QuickSettings& s) { return read_text(v, "ui_locale", s.ui_locale); }},
    {"ui_locale_initialized",
     [](const Json& v, QuickSettings& s) { return read_bool(v, "ui_locale_initialized", s.ui_locale_initialized); }},
    {"ui_locale_pending_sync",
     [](const Json& v, QuickSettings& s) { return read_bool(v, "ui_locale_pending_sync", s.ui_locale_pending_sync); }},
    {"ui_locale_policy_version",
     [](const Json& v, QuickSettings& s) {
       return read_unsigned(v, "ui_locale_policy_version", "u8", s.ui_locale_policy_version);
     }},
    {"stt_language_hints",
     [](const Json& v, QuickSettings& s) { return read_text_list(v, "stt_language_hints", s.stt_language_hints); }},
    {"output_locale", [](const Json& v, QuickSettings& s) { return read_text(v, "output_locale", s.output_locale); }},
    {"meeting_start_suggestions",
     [](const Json& v, QuickSettings& s) { return read_bool(v, "meeting_start_suggestions", s.meeting_start_suggestions); }},
    {"markdown_export_enabled",
     [](const Json& v, QuickSettings& s) { return read_bool(v, "markdown_export_enabled", s.markdown_export_enabled); }},
    {"markdown_export_dir",
     [](const Json& v, QuickSettings& s) { return read_text(v, "markdown_export_dir", s.markdown_export_dir); }},
    {"onboarding_completed",
     [](const Json& v, QuickSettings& s) { return read_bool(v, "onboarding_completed", s.onboarding_completed); }},
    {"global_shortcuts",
     [](const Json& v, QuickSettings& s) -> Status {
       auto table = records::deserialize_global_shortcuts(v);
       if (!table) return err(table.error() + " (key `global_shortcuts`)");
       s.global_shortcuts = std::move(*table);
       return {};
     }},
    {"global_shortcuts_schema_version",
     [](const Json& v, QuickSettings& s) {
       return read_unsigned(v, "global_shortcuts_schema_version", "u32", s.global_shortcuts_schema_version);
     }},
    {"global_shortcuts_backup",
     [](const Json& v, QuickSettings& s) -> Status {
       // Null reads as no backup, and any other JSON is kept as it stands without being checked.
       if (v.is_null())
         s.global_shortcuts_backup.reset();
       else
         s.global_shortcuts_backup = v;
       return {};
     }},
    {"shortcut_migration_warning",
     [](const Json& v, QuickSettings& s) -> Status {
       if (v.is_null()) {
         s.shortcut_migration_warning.reset();
         return {};
       }
       std::string text;
       if (auto read = read_text(v, "shortcut_migration_warning", text); !read) return read;
       s.shortcut_migration_warning = std::move(text);
       return {};
     }},
}};

// A schema version that already is current: a non-negative integer ≥ 2.
bool schema_is_current(const Json& version) {
  // The unsigned test comes first because is_number_integer is also true for unsigned numbers, and
  // one above the signed 64-bit maximum would turn negative in the second test. Version 3 counts
  // as current and is left alone; 1, -1, 2.0 and "2" do not.
  if (version.is_number_unsigned()) return version.get<std::uint64_t>() >= GLOBAL_SHORTCUTS_SCHEMA_VERSION;
  if (version.is_number_integer()) return version.get<std::int64_t>() >= GLOBAL_SHORTCUTS_SCHEMA_VERSION;
  return false;
}

}  // namespace

std::string default_locale_en() { return "en"; }
std::vector<std::string> default_stt_language_hints() { return {"en"}; }
std::string default_theme() { return "system"; }

// Stamps the current versions so that the next read does not treat the record as old. With the
// policy version left at 0, normalisation would reset a locale the user had just chosen to
// English.
QuickSettings default_quick_settings() {
  QuickSettings settings;
  settings.ui_locale_initialized = true;
  settings.ui_locale_policy_version = UI_LOCALE_POLICY_VERSION;
  settings.global_shortcuts_schema_version = GLOBAL_SHORTCUTS_SCHEMA_VERSION;
  return settings;
}

bool is_supported_ui_locale(std::string_view locale) {
  return std::find(SUPPORTED_UI_LOCALES.begin(), SUPPORTED_UI_LOCALES.end(), locale) != SUPPORTED_UI_LOCALES.end();
}

bool is_supported_stt_language_list(const std::vector<std::string>& hints) {
  // An empty list is unsupported too, so callers need no separate check for it.
  if (hints.empty() || hints.size() > STT_LANGUAGE_HINTS_MAX) return false;
  for (std::size_t i = 0; i < hints.size(); ++i) {
    if (std::find(SUPPORTED_STT_LANGUAGES.begin(), SUPPORTED_STT_LANGUAGES.end(), hints[i]) == SUPPORTED_STT_LANGUAGES.end())
      return false;
    // Searches only the entries before position i. For {"en","ru","en"} the search at i = 2 stops
    // at index 0 instead of at the end of that range, which marks a duplicate.
    if (std::find(hints.begin(), hints.begin() + static_cast<std::ptrdiff_t>(i), hints[i]) != hints.begin() + static_cast<std::ptrdiff_t>(i))
      return false;
  }
  return true;
}

// Keeps a backup of the stored table, swaps the old default overlay shortcut for the new one and
// stamps the version. The change is made in memory, so a file that is only read is migrated again
// at the next read.
void migrate_shortcut_schema(Json& document) {
  if (!document.is_object()) return;
  if (auto version = document.find("global_shortcuts_schema_version"); version != document.end() && schema_is_current(*version))
    return;
  if (auto stored = document.find("global_shortcuts"); stored != document.end()) {
    // Copied because the document gains members below, and both the backup and the decoding need
    // the table as it was stored.
    const Json copy = *stored;
    // An existing backup wins, so the earliest saved table is not overwritten by a later one.
    if (!document.contains("global_shortcuts_backup")) document["global_shortcuts_backup"] = copy;
    // A table that cannot be read stays in place without an error here; decode_quick_settings
    // reads the same value again and reports it.
    if (auto table = records::deserialize_global_shortcuts(copy)) {
      // A shortcut the user changed to something else does not match and is kept.
      if (table->toggle_overlay.accelerator == LEGACY_TOGGLE_OVERLAY_ACCELERATOR) {
        table->toggle_overlay = records::default_toggle_overlay_accelerator();
        // The new default may clash with another shortcut in the table. If no plan can be made,
        // the old accelerator returns and the warning key records why.
        if (!records::compile_shortcut_plan(*table)) {
          table->toggle_overlay.accelerator = std::string(LEGACY_TOGGLE_OVERLAY_ACCELERATOR);
          document["shortcut_migration_warning"] = kShortcutDuplicateWarning;
        }
      }
      document["global_shortcuts"] = records::serialize_global_shortcuts(*table);
    }
  }
  // Set even when no table was stored. It also overwrites a version of the wrong type, so such a
  // value no longer fails the decoding.
  document["global_shortcuts_schema_version"] = GLOBAL_SHORTCUTS_SCHEMA_VERSION;
}

Result<QuickSettings> decode_quick_settings(const Json& value) {
  QuickSettings settings;
  if (value.is_object()) {
    // Walks the table and not the document, so with several bad keys the error names the first in
    // record order.
    for (const auto& field : kFields) {
      auto found = value.find(std::string(field.key));
      if (found == value.end()) continue;
      if (auto read = field.read(*found, settings); !read) return Error{read.error()};
    }
    return settings;
  }
  if (value.is_array()) {
    // This bound keeps the index into kFields valid. A shorter array is accepted, and the fields
    // after its end keep their initial values.
    if (value.size() > kFields.size())
      return err(fmt::format("invalid length {}, expected struct QuickSettings with 22 elements", value.size()));
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto read = kFields[i].read(value[i], settings); !read) return Error{read.error()};
    return settings;
  }
  return err(fmt::format("invalid type: {}, expected struct QuickSettings", describe_json_value(value)));
}

Json quick_settings_to_json(const QuickSettings& s) {
  Json json = Json::object();
  json["smart"] = s.smart;
  json["screenshots"] = s.screenshots;
  json["mic_name"] = s.mic_name;
  json["loopback_name"] = s.loopback_name;
  json["user_mode"] = s.user_mode;
  json["agc"] = s.agc;
  json["screenshots_master"] = s.screenshots_master;
  json["theme"] = s.theme;
  json["ui_locale"] = s.ui_locale;
  json["ui_locale_initialized"] = s.ui_locale_initialized;
  json["ui_locale_pending_sync"] = s.ui_locale_pending_sync;
  json["ui_locale_policy_version"] = s.ui_locale_policy_version;
  json["stt_language_hints"] = s.stt_language_hints;
  json["output_locale"] = s.output_locale;
  json["meeting_start_suggestions"] = s.meeting_start_suggestions;
  json["markdown_export_enabled"] = s.markdown_export_enabled;
  json["markdown_export_dir"] = s.markdown_export_dir;
  json["onboarding_completed"] = s.onboarding_completed;
  json["global_shortcuts"] = records::serialize_global_shortcuts(s.global_shortcuts);
  json["global_shortcuts_schema_version"] = s.global_shortcuts_schema_version;
  if (s.global_shortcuts_backup) json["global_shortcuts_backup"] = *s.global_shortcuts_backup;
  if (s.shortcut_migration_warning) json["shortcut_migration_warning"] = *s.shortcut_migration_warning;
  return json;
}

std::string serialize_quick_settings(const QuickSettings& settings) {
  // Invalid UTF-8 is replaced by the substitution character, so bad text cannot make this throw.
  // The file form below is strict instead.
  return quick_settings_to_json(settings).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<std::string> serialize_quick_settings_pretty(const QuickSettings& settings) {
  try {
    // Strict handling throws on invalid UTF-8, and the catch turns that into an error, so altered
    // text is not written in place of the user's. Non-ASCII letters stay unescaped.
    return quick_settings_to_json(settings).dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    return err(json_error_text(e));
  }
}

QuickSettings normalize_quick_settings(QuickSettings s) {
  // Runs before the checks below, which then find supported values and log nothing. A version 1
  // record with "ru" comes out as "en" with version 2, so the next pass skips this block; a
  // version above 2 is left alone.
  if (s.ui_locale_policy_version < UI_LOCALE_POLICY_VERSION) {
    // Choices made under the old policy are not kept.
    s.ui_locale = default_locale_en();
    s.ui_locale_initialized = true;
    s.ui_locale_pending_sync = false;
    s.stt_language_hints = default_stt_language_hints();
    s.output_locale = default_locale_en();
    s.ui_locale_policy_version = UI_LOCALE_POLICY_VERSION;
  }
  if (!is_supported_ui_locale(s.ui_locale)) {
    log::warn(kQuickSettingsTarget, "quick_settings: invalid UI locale; using English fallback");
    s.ui_locale = default_locale_en();
    // Unlike the policy reset above, this fallback marks the locale as not initialised, because
    // the stored choice was unusable.
    s.ui_locale_initialized = false;
    s.ui_locale_pending_sync = false;
  }
  if (!is_supported_stt_language_list(s.stt_language_hints)) {
    log::warn(kQuickSettingsTarget, "quick_settings: invalid transcript languages; using strict English");
    // The whole list is replaced, not just the bad entry: ["ru","xx"] becomes ["en"].
    s.stt_language_hints = default_stt_language_hints();
  }
  if (!is_supported_ui_locale(s.output_locale)) {
    log::warn(kQuickSettingsTarget, "quick_settings: invalid response locale; using English fallback");
    s.output_locale = default_locale_en();
  }
  return s;
}

Result<QuickSettings> parse_quick_settings(std::string_view text) {
  auto document = parse_json_text(text);
  if (!document) return Error{document.error()};
  // The parsed document kept only the last of two equal keys of the table.
  if (auto keys = records::check_shortcut_table_keys(text, "global_shortcuts"); !keys) return Error{keys.error()};
  // Must come before decoding, which would otherwise carry the old table and version straight into
  // the record.
  migrate_shortcut_schema(*document);
  auto decoded = decode_quick_settings(*document);
  if (!decoded) return decoded;
  return normalize_quick_settings(std::move(*decoded));
}

}  // namespace briva::settings
