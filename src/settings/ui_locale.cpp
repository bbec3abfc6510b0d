/*
 * Reads the interface language from the settings file and pushes the translated texts to the
 * windows, the tray and the recording indicator. No language is passed in or cached here, so a new
 * one must be saved before these functions are called. Window and tray objects are touched in
 * closures handed to the main thread: the retitling is waited for because its theme result is
 * needed afterwards, while the tray relabelling is only queued.
 */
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

constexpr std::string_view kUiLocaleTarget = "briva_assistant_lib::native_localization";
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
  // The guard keeps the state locked while the flag is read.
  auto locked = state->lock();
  return locked->capture_status.running;
}

// The theme of the home window, else of the overlay; light when neither
// can tell. Runs on the main thread.
bool indicator_theme_is_dark(const shell::App& app) {
  auto window = app.get_window("home");
  if (!window) window = app.get_window("main");
  if (!window) return false;
  auto theme = window->theme();
  return theme && *theme == shell::Theme::Dark;
}

}  // namespace

std::string text_in_stored_locale(const shell::App& app, std::string_view source) {
  return translate_native_text(stored_locale(app), source);
}

void queue_tray_label_update(shell::App& app) {
  // The queued closure holds only a weak reference, so it does not keep the app alive and does
  // nothing if the app is gone when it runs. The language is read at that moment, not when the
  // closure is queued.
  auto queued = app.run_on_main_thread([weak = std::weak_ptr<shell::App>(app.shared_from_this())] {
    if (auto strong = weak.lock()) relabel_tray(*strong);
  });
  if (!queued) log::warn(log::kRoot, "tray: menu update could not be queued", {{"error", queued.error()}});
}

void apply_ui_locale(shell::App& app) {
  // Translated once on the calling thread, so the settings file is read a single time however many
  // windows there are.
  const auto title = text_in_stored_locale(app, "Brivaneth");
  struct Retitled {
    std::vector<std::string> errors;
    bool dark = false;
  };
  auto retitled = app.run_on_main_thread_wait<Retitled>([&app, title] {
    Retitled done;
    for (const auto& window : app.windows())
      if (auto set = window->set_title(title); !set) done.errors.push_back(set.error());
    done.dark = indicator_theme_is_dark(app);
    return done;
  });
  // Without a result from the main thread, one error and a light theme stand in, so the tray and
  // indicator steps below still run.
  if (!retitled) retitled = Retitled{{std::string(kMainThreadGone)}, false};
  for (const auto& error : retitled->errors) log::warn(kUiLocaleTarget, "native localization: window title update failed", {{"error", error}});

  queue_tray_label_update(app);
  // Both the state and its function are checked, because calling an empty `std::function` throws.
  if (auto hook = app.try_state<RecordingIndicatorHook>(); hook && hook->set_recording_indicator)
    hook->set_recording_indicator(app, retitled->dark, capture_running(app));
}

}  // namespace briva::settings
