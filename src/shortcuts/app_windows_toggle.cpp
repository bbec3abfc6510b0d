/*
 * Picks one of three outcomes for a press: bring back what an earlier press hid, hide what is on
 * screen, or bring something up when nothing is. `hidden_by_toggle` and the snapshot in
 * `VisibilityRuntime` carry the memory from one press to the next. Hiding fills both before it
 * touches a window, so a hide that fails half way can be undone by running the toggle again.
 * Revealing clears both only after its window calls have succeeded, so after a failed reveal the
 * next press tries it again.
 */
#include "shortcuts/app_windows_toggle.hpp"

#include <optional>
#include <string>

#include "logging/log.hpp"
#include "overlay/overlay_motion.hpp"
#include "overlay/window_visibility.hpp"
#include "records/app_state.hpp"
#include "records/meeting_prompt_state.hpp"
#include "records/shortcut_runtime.hpp"
#include "windows/window_jobs.hpp"
#include "windows/window_reveal.hpp"

namespace briva::shortcuts {

namespace {

constexpr std::string_view kVisibilityTarget = "briva_assistant_lib::window_visibility";

std::optional<std::string> bound_meeting(const shell::App& app) {
  auto state = app.try_state<records::AppState>();
  if (!state) return std::nullopt;
  // The temporary lock lasts until the id has been copied into the return value.
  return state->lock()->current_meeting_id;
}

bool overlaps(const shell::PhysicalPosition& at, const shell::PhysicalSize& size, const shell::PhysicalRect& monitor) {
  // The edges are summed in 64 bits so that extreme coordinates cannot wrap. With a monitor
  // spanning 0 to 1920, a window at x = 1920 is outside, and one at 1919 overlaps by a single
  // pixel.
  const std::int64_t left = at.x, top = at.y;
  const std::int64_t right = left + size.width, bottom = top + size.height;
  const std::int64_t monitor_right = std::int64_t{monitor.x} + monitor.width;
  const std::int64_t monitor_bottom = std::int64_t{monitor.y} + monitor.height;
  return right > monitor.x && left < monitor_right && bottom > monitor.y && top < monitor_bottom;
}

Status reveal_overlay(shell::App& app) {
  auto overlay_window = app.get_window("main");
  if (!overlay_window) return err("overlay unavailable");
  // The user's application keeps the focus.
  return windows::reveal_window_on_main_thread(app, overlay_window, false);
}

Status reveal_hidden_windows(shell::App& app, overlay::VisibilityRuntime& visibility, const std::optional<std::string>& meeting) {
  std::optional<overlay::HiddenSnapshot> snapshot;
  {
    // Copied under the mutex and then released, so the window calls below run without holding it.
    std::lock_guard lock(visibility.mutex);
    snapshot = visibility.snapshot;
  }
  // The overlay comes back only for the meeting it was hidden in.
  const bool overlay_back = meeting && snapshot && snapshot->overlay_visible && snapshot->meeting_id == meeting;
  if (overlay_back)
    if (auto revealed = reveal_overlay(app); !revealed) return revealed;
  // Also runs when the overlay stays away, for instance because the meeting has changed, so the
  // press still asks for a window. `snapshot` is dereferenced only when `overlay_back` is true,
  // which implies that it has a value.
  if (!overlay_back || snapshot->home_visible)
    if (auto revealed = windows::post_window_update(app, !meeting); !revealed) return revealed;
  std::lock_guard lock(visibility.mutex);
  visibility.hidden_by_toggle = false;
  visibility.snapshot.reset();
  return {};
}

Status hide_app_windows(shell::App& app, bool overlay_shown, bool home_shown) {
  if (overlay_shown) {
    auto overlay_window = app.get_window("main");
    if (!overlay_window) return err("overlay unavailable");
    if (auto parked = windows::set_window_position(app, *overlay_window); !parked) return parked;
  }
  if (home_shown) {
    auto home = app.get_window("home");
    if (!home) return err("home unavailable");
    if (auto hidden = windows::hide_home_window(app, home); !hidden) return hidden;
  }
  return {};
}

Status hide_shown_windows(shell::App& app, overlay::VisibilityRuntime& visibility, const std::optional<std::string>& meeting,
                          bool overlay_shown, bool home_shown) {
  auto runtime = app.try_state<records::ShortcutRuntime>();
  // Checked before the snapshot, the prompt or a window is changed, so a refusal leaves everything
  // as it was.
  if (!runtime || !runtime->return_shortcut_ready.load()) return err(std::string(kShortcutReturnUnavailable));
  {
    // The snapshot and its flag change together under the mutex, before any window is hidden,
    // because the recovery below depends on both.
    std::lock_guard lock(visibility.mutex);
    visibility.snapshot = overlay::HiddenSnapshot{meeting, overlay_shown, home_shown};
    visibility.hidden_by_toggle = true;
  }
  if (auto prompt = records::meeting_prompt_state(app)) {
    records::take_prompt_down(*prompt);
    records::close_meeting_prompt(app);
  }
  // On failure the nested toggle finds `hidden_by_toggle` set and takes the reveal path, so it
  // does not come back here. The caller gets the hide error even when the recovery works.
  auto hidden = hide_app_windows(app, overlay_shown, home_shown);
  if (hidden) return hidden;
  // Bring back what was hidden so far; the windows are marked hidden now.
  if (auto restored = toggle_app_windows(app); !restored)
    log::warn(kVisibilityTarget, "partial hide recovery failed", {{"restore_error", restored.error()}});
  return hidden;
}

}  // namespace

bool window_is_shown(const shell::App& app, std::string_view label) {
  auto window = app.get_window(label);
  if (!window) return false;
  auto visible = window->read_visible();
  if (!visible || !*visible || window->is_minimized()) return false;
  // A window can report itself visible and still lie outside every monitor, so its position has
  // the last word.
  auto at = window->outer_position();
  auto size = window->outer_size();
  if (!at || !size) return false;
  for (const auto& monitor : window->available_monitors())
    if (overlaps(*at, *size, monitor.bounds)) return true;
  return false;
}

Status toggle_app_windows(shell::App& app) {
  auto visibility = app.try_state<overlay::VisibilityRuntime>();
  if (!visibility) return err("window visibility unavailable");
  const auto meeting = bound_meeting(app);

  // The flag comes before what is on screen: if a window was opened some other way since the hide,
  // this press still reveals and does not hide it.
  if (visibility->hidden_by_toggle.load()) return reveal_hidden_windows(app, *visibility, meeting);

  const bool home_shown = window_is_shown(app, "home");
  // Without a bound meeting the overlay does not count as shown, and a parked one does not either,
  // whatever the window itself reports.
  const bool overlay_shown = meeting && !overlay::overlay_marked_parked(app) && window_is_shown(app, "main");
  if (!home_shown && !overlay_shown) {
    if (meeting && app.get_window("main")) return reveal_overlay(app);
    return windows::post_window_update(app, true);
  }
  return hide_shown_windows(app, *visibility, meeting, overlay_shown, home_shown);
}

}  // namespace briva::shortcuts
