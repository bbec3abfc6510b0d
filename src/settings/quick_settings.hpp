#pragma once
// The persisted user settings ("quick_settings.json"): the values the
// application core reads at start.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/shell/app.hpp"

namespace briva::settings {

struct QuickSettings {
  bool meeting_start_suggestions = true;
  nlohmann::json global_shortcuts = nlohmann::json::object();
  std::string ui_locale = "ru";
  std::string theme = "system";
};

QuickSettings default_quick_settings();

// The stored settings, or nullopt when the file is missing, unreadable or
// corrupt (the reason is logged here). Never writes.
std::optional<QuickSettings> load_quick_settings(const shell::App& app);

// A Russian source text in the given locale; the source text itself when no
// catalogue has it.
std::string translate_native_text(const std::string& locale, const std::string& source);

// Puts the stored interface language onto the window titles.
void apply_ui_locale(shell::App& app);

}  // namespace briva::settings
