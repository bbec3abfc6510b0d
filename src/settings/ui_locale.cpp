#include "settings/ui_locale.hpp"

#include <memory>
#include <vector>

#include "logging/log.hpp"
#include "records/app_state.hpp"
#include "records/tray_icon.hpp"
#include "settings/native_localization.hpp"
#include "settings/quick_settings_file.hpp"

namespace briva::settings {

namespace {

constexpr std::string_view kTarget = "briva_assistant_lib::native_localization";
constexpr std::string_view kMainThreadGone = "main thread event loop is gone";

std::string stored_locale(const shell::App& app) {
  auto settings = load_quick_settings(app);
  return settings ? settings->ui_locale : default_locale_en();
}

// Runs on the main thread.
void relabel_tray(shell::App& app) {
  auto icon = app.tray(std::string(records::kTrayIconId));
  if (!icon) return;
  const auto locale = stored_locale(app);
  icon->set_item_text("tray_open", translate_native_text(locale, "Открыть"));
  icon->set_item_text("tray_start_meeting", translate_native_text(locale, "Начать встречу"));
  icon->set_item_text("tray_return_meeting", translate_native_text(locale, "Вернуться во встречу"));
  icon->set_item_text("tray_settings", translate_native_text(locale, "Настройки"));
  icon->set_item_text("tray_quit", translate_native_text(locale, "Выход"));
}

bool capture_running(const shell::App& app) {
  auto state = app.try_state<briva::records::AppState>();
  if (!state) return false;
  auto locked = state->lock();
  return locked->capture_status.running;
}

}  // namespace

std::string text_in_stored_locale(const shell::App& app, std::string_view source) {
  return translate_native_text(stored_locale(app), source);
}

void queue_tray_label_update(shell::App& app) {
  auto queued = app.run_on_main_thread([weak = std::weak_ptr<shell::App>(app.shared_from_this())] {
    if (auto strong = weak.lock()) relabel_tray(*strong);
  });
  if (!queued) log::warn(log::kRoot, "tray: menu update could not be queued", {{"error", queued.error()}});
}

void refresh_recording_tooltip(shell::App& app, bool recording) {
  const auto tooltip = recording ? text_in_stored_locale(app, "Brivaneth: идёт запись") : text_in_stored_locale(app, "Brivaneth");
  auto done = app.run_on_main_thread_wait<bool>([&app, tooltip] {
    auto icon = app.tray(std::string(records::kTrayIconId));
    if (icon) icon->set_tooltip(tooltip);
    return true;
  });
  if (!done) log::warn(log::kRoot, "tray: set_tooltip failed", {{"error", std::string(kMainThreadGone)}});
}

void apply_ui_locale(shell::App& app) {
  const auto title = text_in_stored_locale(app, "Brivaneth");
  auto failures = app.run_on_main_thread_wait<std::vector<std::string>>([&app, title] {
    std::vector<std::string> errors;
    for (const auto& window : app.windows())
      if (auto done = window->set_title(title); !done) errors.push_back(done.error());
    return errors;
  });
  if (!failures) failures = std::vector<std::string>{std::string(kMainThreadGone)};
  for (const auto& error : *failures) log::warn(kTarget, "native localization: window title update failed", {{"error", error}});

  queue_tray_label_update(app);
  refresh_recording_tooltip(app, capture_running(app));
}

}  // namespace briva::settings
