/*
 * Applies a JSON patch to the stored quick settings, with a table that maps each patchable key to
 * a setter checking the value before storing it. The command runs the window check, takes the
 * lock, reads and parses the file, passes the record through the merge and hands the result to the
 * persisting function. The lock guard lives until the command returns, so no other holder of the
 * same lock can write between the read and the write. The after-effects come last because they
 * must follow a successful write.
 */
#include "settings/patch_settings.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "logging/log.hpp"
#include "records/meeting_prompt_state.hpp"
#include "settings/export_dir.hpp"
#include "settings/quick_settings_file.hpp"
#include "settings/ui_locale.hpp"

namespace briva::settings {

namespace {

using shell::Json;

constexpr std::string_view kUnknownKey = "неизвестное поле или тип в патче настроек: ";
constexpr std::string_view kLanguagesNotStrings = "языки транскрипта должны быть строками";
constexpr std::string_view kLanguagesUnsupported = "языки транскрипта содержат неподдерживаемое значение";

// One text serves both an unknown key and a known key with a wrong value, so a caller cannot tell
// the two apart from the message.
Error refused(std::string_view key) { return err(std::string(kUnknownKey) + std::string(key)); }

using Apply = Status (*)(std::string_view key, const Json& value, QuickSettings& record);
struct PatchRule {
  std::string_view key;
  Apply apply;
};

// The field is a template argument, so every instantiation is a plain function that fits the Apply
// pointer. Nothing is converted: 0, 1 and "true" are refused.
template <bool QuickSettings::*Field>
Status set_bool(std::string_view key, const Json& value, QuickSettings& record) {
  if (!value.is_boolean()) return refused(key);
  record.*Field = value.get<bool>();
  return {};
}

// Takes any string, the empty one included. Length is not checked here; persist_quick_settings
// later cuts an overlong user_mode.
template <std::string QuickSettings::*Field>
Status set_text(std::string_view key, const Json& value, QuickSettings& record) {
  if (!value.is_string()) return refused(key);
  record.*Field = value.get<std::string>();
  return {};
}

template <std::string QuickSettings::*Field>
Status set_locale(std::string_view key, const Json& value, QuickSettings& record) {
  // The type test must stay first, since get_ref throws on a value that is not a string.
  if (!value.is_string() || !is_supported_ui_locale(value.get_ref<const std::string&>())) return refused(key);
  record.*Field = value.get<std::string>();
  return {};
}

Status set_theme(std::string_view key, const Json& value, QuickSettings& record) {
  if (!value.is_string()) return refused(key);
  const auto& theme = value.get_ref<const std::string&>();
  if (theme != "system" && theme != "light" && theme != "dark") return refused(key);
  record.theme = theme;
  return {};
}

Status set_languages(std::string_view key, const Json& value, QuickSettings& record) {
  if (!value.is_array()) return refused(key);
  // The list is collected and checked as a whole before the record changes. An empty array, a
  // repeated code such as ["en","en"] or an unsupported code fails the check below, while a
  // non-string item has its own message.
  std::vector<std::string> hints;
  for (const auto& item : value) {
    if (!item.is_string()) return err(std::string(kLanguagesNotStrings));
    hints.push_back(item.get<std::string>());
  }
  if (!is_supported_stt_language_list(hints)) return err(std::string(kLanguagesUnsupported));
  record.stt_language_hints = std::move(hints);
  return {};
}

Status set_export_dir(std::string_view key, const Json& value, QuickSettings& record) {
  if (!value.is_string()) return refused(key);
  auto checked = validate_export_dir(value.get_ref<const std::string&>());
  if (!checked) return Error{checked.error()};
  record.markdown_export_dir = std::move(*checked);  // the checked form is stored
  return {};
}

// Keys of the record that are not here (the locale policy version and the
// shortcut keys) are refused like unknown ones.
constexpr std::array<PatchRule, 17> kPatchTable{{
    {"agc", set_bool<&QuickSettings::agc>},
    {"smart", set_bool<&QuickSettings::smart>},
    {"screenshots", set_bool<&QuickSettings::screenshots>},
    {"screenshots_master", set_bool<&QuickSettings::screenshots_master>},
    {"onboarding_completed", set_bool<&QuickSettings::onboarding_completed>},
    {"ui_locale_initialized", set_bool<&QuickSettings::ui_locale_initialized>},
    {"ui_locale_pending_sync", set_bool<&QuickSettings::ui_locale_pending_sync>},
    {"markdown_export_enabled", set_bool<&QuickSettings::markdown_export_enabled>},
    {"meeting_start_suggestions", set_bool<&QuickSettings::meeting_start_suggestions>},
    {"mic_name", set_text<&QuickSettings::mic_name>},
    {"loopback_name", set_text<&QuickSettings::loopback_name>},
    {"user_mode", set_text<&QuickSettings::user_mode>},
    {"theme", set_theme},
    {"ui_locale", set_locale<&QuickSettings::ui_locale>},
    {"output_locale", set_locale<&QuickSettings::output_locale>},
    {"stt_language_hints", set_languages},
    {"markdown_export_dir", set_export_dir},
}};

// Meeting suggestions switched: the prompt follows; switched off, a shown
// prompt is hidden (its generation advanced once) and its window closed.
void apply_meeting_suggestions(shell::App& app, bool enabled) {
  auto prompt = records::meeting_prompt_state(app);
  if (!prompt) return;
  prompt->suggestions_enabled = enabled;
  if (enabled) return;
  prompt->start_requested = false;
  // The exchange lets one caller alone see the change from shown to hidden, so two simultaneous
  // switch-offs advance the generation once. A prompt that was not showing leaves the generation
  // alone.
  if (prompt->shown.exchange(false)) prompt->generation.fetch_add(1);
  records::close_meeting_prompt(app);
}

}  // namespace

std::optional<std::string> export_keys_window_refusal(const Json& patch, std::string_view window_label) {
  // A patch that is not an object passes here and is refused by the merge instead.
  if (!patch.is_object() || window_label == "home") return std::nullopt;
  if (patch.contains("markdown_export_enabled") || patch.contains("markdown_export_dir"))
    return "unauthorized: markdown export settings require home window";
  return std::nullopt;
}

// The record is taken by value, so a refusal halfway drops the partly changed copy and the
// caller's record stays as it was.
Result<QuickSettings> merge_quick_settings_patch(QuickSettings record, const Json& patch) {
  if (!patch.is_object()) return err("patch должен быть объектом");
  std::vector<std::string> keys;
  for (const auto& [key, value] : patch.items()) keys.push_back(key);
  // Sorting makes the reported error independent of the order in the patch: {"theme":1,"agc":1}
  // names agc.
  std::sort(keys.begin(), keys.end());  // byte order
  for (const auto& key : keys) {
    auto rule = std::find_if(kPatchTable.begin(), kPatchTable.end(), [&](const PatchRule& r) { return r.key == key; });
    if (rule == kPatchTable.end()) return refused(key);
    if (auto applied = rule->apply(key, patch.at(key), record); !applied) return Error{applied.error()};
  }
  return record;
}

Result<QuickSettings> patch_stored_quick_settings(shell::App& app, const Json& patch, std::string_view window_label,
                                                  SettingsLock& lock) {
  if (auto refusal = export_keys_window_refusal(patch, window_label)) return err(*refusal);
  auto guard = lock.acquire();
  if (!guard) return err("настройки заняты другой записью");
  auto path = quick_settings_path(app);
  if (!path) return Error{path.error()};

  // Always the file, never a copy in memory; only a missing file means defaults.
  auto text = read_quick_settings_file(*path);
  if (!text) return Error{text.error()};
  QuickSettings current = default_quick_settings();
  if (*text) {
    auto parsed = parse_quick_settings(**text);
    // A damaged file is an error here and does not fall back to defaults, since the write below
    // would then replace the user's remaining settings.
    if (!parsed) return err("файл настроек повреждён: " + parsed.error());
    current = std::move(*parsed);
  }

  auto merged = merge_quick_settings_patch(std::move(current), patch);
  if (!merged) return merged;
  // This runs for an empty patch too, so {} on a first run creates the file with the defaults.
  auto written = persist_quick_settings(app, *merged);
  if (!written) return written;

  // After-effects, still under the lock; their failures are logged inside.
  if (patch.contains("ui_locale")) apply_ui_locale(app);
  // The value is known to be a boolean, because set_bool has refused anything else during the
  // merge.
  if (auto suggestions = patch.find("meeting_start_suggestions"); suggestions != patch.end())
    apply_meeting_suggestions(app, suggestions->get<bool>());
  return written;
}

}  // namespace briva::settings
