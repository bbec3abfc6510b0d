#include "settings/quick_settings.hpp"

#include <fstream>
#include <sstream>

#include "logging/log.hpp"

namespace briva::settings {

namespace {
constexpr std::string_view kTarget = "briva_assistant_lib::quick_settings";
}

QuickSettings default_quick_settings() { return QuickSettings{}; }

std::optional<QuickSettings> load_quick_settings(const shell::App& app) {
  auto dir = app.services().paths->app_config_dir();
  if (!dir) {
    log::warn(kTarget, "quick settings: config dir unavailable", {{"error", dir.error()}});
    return std::nullopt;
  }
  const auto path = *dir / "quick_settings.json";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    log::info(kTarget, "quick settings: no stored file, using defaults");
    return std::nullopt;
  }
  std::ostringstream content;
  content << in.rdbuf();
  auto json = nlohmann::json::parse(content.str(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    log::warn(kTarget, "quick settings: file corrupt, using defaults", {{"path", path.string()}});
    return std::nullopt;
  }
  QuickSettings settings;
  if (auto it = json.find("meeting_start_suggestions"); it != json.end() && it->is_boolean()) settings.meeting_start_suggestions = it->get<bool>();
  if (auto it = json.find("global_shortcuts"); it != json.end() && it->is_object()) settings.global_shortcuts = *it;
  if (auto it = json.find("ui_locale"); it != json.end() && it->is_string()) settings.ui_locale = it->get<std::string>();
  if (auto it = json.find("theme"); it != json.end() && it->is_string()) settings.theme = it->get<std::string>();
  return settings;
}

std::string translate_native_text(const std::string& locale, const std::string& source) {
  (void)locale;
  return source;
}

void apply_ui_locale(shell::App& app) {
  const auto settings = load_quick_settings(app).value_or(default_quick_settings());
  const auto title = translate_native_text(settings.ui_locale, app.context().product_name);
  for (const auto& window : app.windows()) {
    if (auto done = window->set_title(title); !done)
      log::warn("briva_assistant_lib::native_localization", "native localization: window title update failed", {{"error", done.error()}});
  }
}

}  // namespace briva::settings
