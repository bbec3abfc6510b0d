/*
 * Builds the tray icon and keeps its menu, picture and tooltip in step with the meeting, theme and
 * language. Events from the icon are posted to the main thread, where they show the home window,
 * start or return to a meeting, or request the exit. Refreshes come the other way: callers go
 * through hooks that build_tray registers, and a menu update reads the stored settings and app
 * state afresh. It needs the handles that build_tray manages once the icon exists, and does
 * nothing before that.
 */
#include "tray/tray.hpp"

#include <optional>
#include <vector>

#include "logging/log.hpp"
#include "meeting/meeting_prompt.hpp"
#include "meeting/meeting_state.hpp"
#include "meeting/meeting_windows.hpp"
#include "overlay/stealth.hpp"
#include "records/app_state.hpp"
#include "records/tray_icon.hpp"
#include "settings/native_localization.hpp"
#include "settings/quick_settings_file.hpp"
#include "settings/ui_locale.hpp"
#include "tray/brand_icons.hpp"
#include "tray/tray_exit.hpp"
#include "windows/home_window.hpp"
#include "windows/window_jobs.hpp"

namespace briva::tray {

namespace {

constexpr std::string_view kTarget = "briva_assistant_lib";
constexpr std::string_view kDetectorTarget = "briva_assistant_lib::meeting_detector";

// The Russian texts are the input to ui_text and translate_native_text; building and relabelling
// share these constants, so both start from the same wording.
constexpr std::string_view kOpenLabel = "Открыть";
constexpr std::string_view kStartLabel = "Начать встречу";
constexpr std::string_view kReturnLabel = "Вернуться во встречу";
constexpr std::string_view kSettingsLabel = "Настройки";
constexpr std::string_view kQuitLabel = "Выход";
constexpr std::string_view kTooltip = "Brivaneth";

std::shared_ptr<shell::TrayIcon> tray_icon(const shell::App& app) { return app.tray(std::string(records::kTrayIconId)); }

// Turns a load error into nullopt, so the caller hands set_icon an empty optional instead of
// stopping.
std::optional<shell::Image> decoded_or_none(const std::string& name) {
  auto image = load_icon(name);
  if (!image) return std::nullopt;
  return std::move(*image);
}

// The icon calls its handlers from whichever thread reports the event; the
// tray's work belongs on the main thread.
void on_main_thread(const std::weak_ptr<shell::App>& weak, std::function<void(shell::App&)> work) {
  // Locked here to post and again when the job runs, as the app may go in between; a queued event
  // does not keep it alive.
  auto app = weak.lock();
  if (!app) return;
  (void)app->run_on_main_thread([weak, work = std::move(work)] {
    if (auto strong = weak.lock()) work(*strong);
  });
}

void paint_recording_indicator(shell::App& app, bool dark, bool recording) {
  // Windows come first because they do not depend on the tray: without a tray icon they still get
  // their brand icon. One window's failure is logged and the loop goes on.
  if (auto brand = load_icon(window_icon_name(dark))) {
    for (const auto& window : app.windows())
      if (auto set = window->set_icon(*brand); !set) log::warn(kTarget, "window: set brand icon failed", {{"error", set.error()}});
  }

  auto icon = tray_icon(app);
  if (!icon) return;
  if (auto set = icon->set_icon(decoded_or_none(tray_icon_name(dark, recording))); !set)
    log::warn(kTarget, "tray: set_icon failed", {{"error", set.error()}, {"recording", recording}});
  const auto tooltip = recording ? windows::ui_text(app, "Brivaneth: идёт запись") : windows::ui_text(app, std::string(kTooltip));
  if (auto set = icon->change_tooltip(tooltip); !set) log::warn(kTarget, "tray: set_tooltip failed", {{"error", set.error()}});
}

// Puts `wanted` at index 1 in place of what is there; on any failure the
// menu is left as it was.
Status swap_meeting_item(shell::Menu& menu, const std::shared_ptr<shell::MenuItem>& wanted) {
  auto items = menu.items();
  if (!items) return Error{items.error()};
  // With fewer than two items nothing stands at index 1 to replace, so the wanted item is only
  // inserted.
  if (items->size() < 2) return menu.insert(wanted, 1);
  const auto previous = (*items)[1];
  // Compared by id, so an update that wants the item already there leaves the menu untouched.
  if (previous->id() == wanted->id()) return {};
  // Inserted before the old item is removed: open, start, settings becomes open, return, start,
  // settings, and then start goes. If the removal fails, the new item is taken out again. In the
  // reverse order a failed insert would leave no meeting item at all.
  if (auto inserted = menu.insert(wanted, 1); !inserted) return inserted;
  if (auto removed = menu.remove(previous); !removed) {
    if (auto undone = menu.remove(wanted); !undone)
      log::warn(kTarget, "tray: meeting item update failed", {{"error", undone.error()}});
    return removed;
  }
  return {};
}

void start_meeting_from_tray(shell::App& app) {
  auto prompt = records::meeting_prompt_state(app);
  // Queued before any check, so the click leads to the home window even when no meeting can be
  // started.
  windows::queue_home_window_action(app);
  if (!prompt) return;
  if (!prompt->authenticated || !prompt->available || meeting::is_meeting_busy(app)) return;
  if (auto requested = meeting::emit_meeting_start_requested(app, *prompt); !requested) {
    log::warn(kDetectorTarget, "tray meeting start: emit failed", {{"error", requested.error()}});
    return;
  }
  // The prompt goes only after the start request was emitted; a failed emit returns above and
  // leaves it up.
  records::take_prompt_down(*prompt);
  records::close_meeting_prompt(app);
}

void open_settings_from_tray(shell::App& app) {
  if (auto actions = app.try_state<records::TrayHomeActions>()) {
    // The flag is set and the lock released before the event is sent, so a page that reacts to the
    // event finds it set.
    std::lock_guard lock(actions->mutex);
    actions->open_settings = true;
  }
  windows::queue_home_window_action(app);
  // The flag stays set for the home page's next take when nobody hears this.
  if (auto sent = meeting::send_to_all_windows(app, "tray-home-actions"); !sent)
    log::warn(kTarget, "tray: home action could not be signaled", {{"error", sent.error()}});
}

}  // namespace

void build_tray(shell::App& app, bool stealth) {
  // Registered before the icon is created, so the hooks exist even if that fails: the indicator
  // then still paints the windows, and a menu update finds no handles and returns.
  auto hooks = std::make_shared<windows::TrayRefreshHooks>();
  hooks->set_recording_indicator = [](shell::App& a, bool dark, bool running) { set_recording_indicator(a, dark, running); };
  hooks->queue_tray_menu_update = [](shell::App& a) { queue_tray_menu_update(a); };
  app.manage(hooks);
  app.manage(std::make_shared<settings::RecordingIndicatorHook>(
      settings::RecordingIndicatorHook{[](shell::App& a, bool dark, bool running) { set_recording_indicator(a, dark, running); }}));

  auto handles = std::make_shared<TrayMenuHandles>();
  auto item = [&app](std::string_view id, std::string_view label) {
    return std::make_shared<shell::MenuItem>(std::string(id), windows::ui_text(app, std::string(label)));
  };
  handles->open = item("tray_open", kOpenLabel);
  handles->start = item("tray_start_meeting", kStartLabel);
  handles->return_to_meeting = item("tray_return_meeting", kReturnLabel);
  handles->settings = item("tray_settings", kSettingsLabel);
  handles->quit = item("tray_quit", kQuitLabel);
  // The start item must stand at index 1, the place swap_meeting_item replaces; moved elsewhere,
  // the swap would take out another item.
  handles->menu = std::make_shared<shell::Menu>(std::vector<std::shared_ptr<shell::MenuItem>>{
      handles->open, handles->start, handles->settings, shell::MenuItem::separator(), handles->quit});

  auto icon = app.create_tray(std::string(records::kTrayIconId));
  if (!icon) {
    log::warn(kTarget, "tray: build failed (non-fatal)", {{"error", "tray icon unavailable"}});
    return;
  }
  icon->set_menu(handles->menu);
  icon->set_tooltip(windows::ui_text(app, std::string(kTooltip)));
  (void)icon->set_icon(decoded_or_none(tray_icon_name(false, false)));
  // A left click belongs to handle_tray_icon_event, which shows the home window.
  icon->set_show_menu_on_left_click(false);
  // The icon keeps its handlers, so a strong pointer in them could keep the app alive through its
  // own tray.
  const std::weak_ptr<shell::App> weak = app.shared_from_this();
  icon->on_menu_event([weak](const std::string& id) {
    on_main_thread(weak, [id](shell::App& a) { handle_tray_menu_event(a, id); });
  });
  icon->on_icon_event([weak](const shell::TrayIconEvent& event) {
    on_main_thread(weak, [event](shell::App& a) { handle_tray_icon_event(a, event); });
  });
  app.manage(handles);
  // A failure here is dropped: stealth switching sets it again.
  (void)app.run_on_main_thread([icon, stealth] { (void)icon->change_visibility(!stealth); });
}

void set_recording_indicator(shell::App& app, bool dark, bool recording) {
  // Capturing app by reference relies on this call waiting for the job to end.
  auto painted = windows::run_main_thread_job<void>(
      app,
      [&app, dark, recording]() -> Status {
        paint_recording_indicator(app, dark, recording);
        return {};
      },
      windows::kWindowJobDisconnected);
  if (!painted) log::warn(kTarget, "tray: set_icon failed", {{"error", painted.error()}, {"recording", recording}});
}

void queue_tray_menu_update(shell::App& app) {
  // Weak, since the caller does not wait and the app may be gone when the job runs.
  auto queued = app.run_on_main_thread([weak = std::weak_ptr<shell::App>(app.shared_from_this())] {
    if (auto strong = weak.lock()) update_tray_menu(*strong);
  });
  if (!queued) log::warn(kTarget, "tray: menu update could not be queued", {{"error", queued.error()}});
}

void update_tray_menu(shell::App& app) {
  auto handles = app.try_state<TrayMenuHandles>();
  if (!handles) return;
  const auto stored = settings::load_quick_settings(app);
  // Settings that cannot be read give English labels.
  const std::string locale = stored ? stored->ui_locale : std::string("en");
  const std::pair<const std::shared_ptr<shell::MenuItem>*, std::string_view> labels[] = {
      {&handles->open, kOpenLabel},
      {&handles->start, kStartLabel},
      {&handles->return_to_meeting, kReturnLabel},
      {&handles->settings, kSettingsLabel},
      {&handles->quit, kQuitLabel}};
  // The meeting item currently outside the menu is relabelled too, so its text is already set when
  // the swap below brings it in.
  for (const auto& [item, label] : labels)
    if (auto set = (*item)->set_text(settings::translate_native_text(locale, label)); !set)
      log::warn(kTarget, "tray: menu label update failed", {{"error", set.error()}});

  const auto& wanted = tray_meeting_active(app) ? handles->return_to_meeting : handles->start;
  if (auto swapped = swap_meeting_item(*handles->menu, wanted); !swapped)
    log::warn(kTarget, "tray: meeting item update failed", {{"error", swapped.error()}});
}

bool tray_meeting_active(const shell::App& app) {
  auto state = app.try_state<records::AppState>();
  if (!state) return false;
  auto inner = state->lock();
  // The order decides: a pending start gives false even while capture runs. Without a meeting id,
  // running alone counts; with one, running is not consulted, so a bound meeting whose overlay was
  // not revealed gives false.
  if (inner->pending_start) return false;
  if (!inner->current_meeting_id) return inner->capture_status.running;
  return inner->meeting_revealed;
}

// The ids must match those given to the items in build_tray; an unknown id does nothing.
void handle_tray_menu_event(shell::App& app, const std::string& item_id) {
  if (item_id == "tray_open") {
    windows::queue_home_window_action(app);
  } else if (item_id == "tray_settings") {
    open_settings_from_tray(app);
  } else if (item_id == "tray_start_meeting") {
    start_meeting_from_tray(app);
  } else if (item_id == "tray_return_meeting") {
    // Asked again at the click, since the menu may lag behind the state; if the meeting has ended,
    // the home window is shown instead.
    if (tray_meeting_active(app)) shell::spawn(app, return_to_meeting_from_tray(app.shared_from_this()));
    else windows::queue_home_window_action(app);
  } else if (item_id == "tray_quit") {
    request_tray_quit(app);
  }
}

void handle_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
  // Only the release counts; taking the press as well would queue the home window twice for one
  // click.
  if (event.kind == shell::TrayIconEvent::Kind::Click && event.button == shell::MouseButton::Left &&
      event.state == shell::ButtonState::Up)
    windows::queue_home_window_action(app);
}

// Takes the shared pointer by value, so the coroutine keeps the app alive while it waits for the
// reveal.
shell::Task<void> return_to_meeting_from_tray(std::shared_ptr<shell::App> app) {
  auto overlay_window = app->get_window("main");
  // Checked once more because the state can change between the click and the start of this task.
  if (!tray_meeting_active(*app) || !overlay_window) {
    windows::queue_home_window_action(*app);
    co_return;
  }
  // The reveal's own error is not shown: the home window stands in.
  auto revealed = co_await meeting::request_overlay_reveal(app, overlay_window, false);
  if (!revealed) windows::queue_home_window_action(*app);
}

}  // namespace briva::tray
