/*
 * Shows the meeting prompt window, keeps it topmost and closes it after its lifetime.
 * show_meeting_prompt creates or reuses the window, places it, sets its capture exclusion before
 * showing it, and then spawns one task for the automatic close and one that repeats the topmost
 * call. The generation number ties these together: each works for the number the prompt was shown
 * under and stops once the state holds another. Creating, placing and showing run as main-thread
 * jobs, while the conditions for showing are atomics that can be read elsewhere.
 */
#include "meeting/meeting_prompt.hpp"

#include <cmath>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "logging/log.hpp"
#include "overlay/capture_protection.hpp"
#include "overlay/overlay_geometry.hpp"
#include "overlay/window_visibility.hpp"
#include "platform/shell/async.hpp"
#include "platform/shell/main_thread_job.hpp"
#include "settings/quick_settings.hpp"
#include "settings/quick_settings_file.hpp"
#include "windows/home_window.hpp"

namespace briva::meeting {

namespace {

constexpr std::string_view kMainThreadGone = "main thread is gone";

// Logical to physical pixels, with halves rounded away from zero: 10 at scale 1.25 is 12.5 and
// gives 13. The result is clamped to the 32-bit range but returned as 64-bit, so callers can add
// such values without overflow.
std::int64_t scaled(double logical, double scale) { return overlay::saturate_to_i32(std::round(logical * scale)); }

// show_meeting_prompt asks this after building the window and again after showing it, because
// either main-thread job leaves time for the prompt to be dismissed, replaced or gated off.
bool still_current(const shell::App& app, const MeetingPromptState& state, std::uint64_t generation) {
  return prompt_gate_open(app, state) && state.shown.load() && state.generation.load() == generation;
}

// Protected when stealth is on or a screenshot holds the exclusion.
bool protection_wished(const shell::App& app) {
  auto runtime = overlay::require_protection_runtime(app);
  // Without a runtime to ask, the window counts as protected.
  if (!runtime) return true;
  // Takes state_mutex and not runtime->mutex: the showing job calls this with the latter already
  // held, and a std::mutex cannot be locked twice by one thread.
  std::lock_guard lock(runtime->state_mutex);
  return runtime->state.effective_exclusion();
}

shell::WindowConfig prompt_window_entry(const shell::App& app, bool protect) {
  const auto quick = settings::load_quick_settings(app).value_or(settings::default_quick_settings());
  shell::WindowConfig w;
  w.label = std::string(kPromptLabel);
  w.url = prompt_window_url(quick.theme);
  w.title = windows::ui_text(app, "Brivaneth");
  w.width = kPromptWidth;
  w.height = kPromptHeight;
  w.resizable = false;
  w.minimizable = false;
  w.maximizable = false;
  // Created hidden, so that position and capture exclusion are settled before the first frame
  // appears.
  w.visible = false;
  w.transparent = true;
  w.decorations = false;
  w.always_on_top = true;
  // The prompt appears unasked, so it must not take the keyboard from the window in use.
  w.focus = false;
  w.skip_taskbar = true;
  w.content_protected = protect;
  return w;
}

// A failed close is of no consequence here: the prompt is gone already.
void close_prompt_window(shell::App& app) {
  auto job = [&app]() -> Result<bool> {
    if (auto window = app.get_window(kPromptLabel)) (void)window->close();
    return true;
  };
  (void)shell::run_main_thread_job<bool>(app, job, kMainThreadGone);
}

// On the main thread: moves the window to the monitor's corner; a window
// that came from a monitor of another scale takes that monitor's size.
Status place_prompt(shell::Window& window, const shell::Monitor& monitor) {
  const auto corner = prompt_position(monitor);
  // The move comes before the size check, so outer_size is read with the window already on its
  // target monitor, after any resize that a change of scale brought. A size that cannot be read is
  // left alone and still counts as success.
  if (auto moved = overlay::set_window_physical_position(window, corner.x, corner.y); !moved) return moved;
  const shell::PhysicalSize size{static_cast<std::uint32_t>(scaled(kPromptWidth, monitor.scale_factor)),
                                 static_cast<std::uint32_t>(scaled(kPromptHeight, monitor.scale_factor))};
  auto current = window.outer_size();
  if (current && *current != size) return window.set_size(size);
  return {};
}

shell::Task<void> wait_for_auto_close(std::shared_ptr<MeetingPromptTiming> timing, std::uint64_t generation) {
  using boost::asio::experimental::awaitable_operators::operator||;
  // Armed before the load, so no request falls between the two. The test action raises
  // auto_close_through first and notifies second: a raise before the load is seen by it, and a
  // later one wakes the armed waiter. In the other order a notification could be missed and the
  // full lifetime slept.
  auto armed = timing->auto_close_now.arm();
  if (timing->auto_close_through.load() >= generation) co_return;
  auto sleep = timing->clock.sleep_for(kPromptLifetime);
  auto woken = timing->auto_close_now.async_wait(armed);
  // Whichever ends first cancels the other.
  co_await (std::move(sleep) || std::move(woken));
}

}  // namespace

// Has the shape emit_meeting_start_requested calls its sender with. Like send_to_home_window it
// always reports success.
Status send_to_all_windows(shell::App& app, std::string_view event) {
  app.emit(event, nullptr);
  return {};
}

Status send_to_home_window(shell::App& app, std::string_view event) {
  app.emit_to("home", event, nullptr);
  return {};
}

Status emit_meeting_start_requested(shell::App& app, MeetingPromptState& state, const EventSender& send) {
  // The exchange lets one caller through: of two at the same time, the second gets success without
  // a second event.
  if (state.start_requested.exchange(true)) return {};
  if (auto sent = send(app, "meeting-start-requested"); !sent) {
    // Gives the claim back, so a later request can try again after a failed send.
    state.start_requested = false;
    return err("meeting start event failed: " + sent.error());
  }
  return {};
}

bool app_windows_hidden_by_user(const shell::App& app) {
  auto visibility = app.try_state<overlay::VisibilityRuntime>();
  // Without a visibility runtime the windows count as not hidden.
  return visibility && visibility->hidden_by_toggle.load();
}

bool prompt_gate_open(const shell::App& app, const MeetingPromptState& state) {
  // The flags are read one after another, not as one snapshot, and can change right after; callers
  // that go on to slow work have to ask again.
  return state.suggestions_enabled.load() && state.authenticated.load() && state.available.load() && !app_windows_hidden_by_user(app);
}

void hide_and_close_prompt(shell::App& app, MeetingPromptState& state) {
  records::take_prompt_down(state);
  records::close_meeting_prompt(app);
}

std::string prompt_window_url(std::string_view theme) {
  std::string url = "meeting-prompt.html?theme=";
  // Bytes outside the unreserved set are percent-encoded, so a theme cannot add to the query:
  // "a&b" becomes "a%26b". The unsigned type matters for bytes above 0x7F, which as signed char
  // would format as negative numbers.
  for (unsigned char c : theme) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                            c == '.' || c == '~';
    if (unreserved) url.push_back(static_cast<char>(c));
    else url += fmt::format("%{:02X}", c);
  }
  return url;
}

shell::PhysicalPosition prompt_position(const shell::Monitor& monitor) {
  const auto& work = monitor.work_area;
  const double s = monitor.scale_factor;
  // Top right corner of the work area, less the margin. The sum is done in 64 bits and may be
  // negative: a work area at x -1920 with width 1920 has its right edge at 0, so x becomes minus
  // the scaled width and margin.
  const std::int64_t x = static_cast<std::int64_t>(work.x) + static_cast<std::int64_t>(work.width) -
                         (scaled(kPromptWidth, s) + scaled(kPromptMargin, s));
  const std::int64_t y = static_cast<std::int64_t>(work.y) + scaled(kPromptMargin, s);
  return {overlay::saturate_to_i32(static_cast<double>(x)), overlay::saturate_to_i32(static_cast<double>(y))};
}

std::optional<shell::Monitor> prompt_monitor(const shell::App& app) {
  const auto& layout = app.monitor_layout();
  const auto owner = app.focus_tracker().owner();
  constexpr std::string_view kWindowOwner = "window:";
  // A prefix test: the owner "window:home" leads to the window labelled "home". Any other owner,
  // or a window whose position or size cannot be read, ends at the primary monitor.
  if (owner.rfind(kWindowOwner, 0) == 0) {
    auto foreground = app.get_window(std::string_view(owner).substr(kWindowOwner.size()));
    auto position = foreground ? foreground->outer_position() : Result<shell::PhysicalPosition>(err("no foreground window"));
    auto size = foreground ? foreground->outer_size() : Result<shell::PhysicalSize>(err("no foreground window"));
    auto monitors = layout.enumerate();
    if (position && size && monitors) {
      // The centre of the window, in 64 bits so that a negative position and an unsigned width add
      // up correctly: x -100 with width 300 gives (-200 + 300) / 2 = 50.
      const std::int64_t cx = (2 * static_cast<std::int64_t>(position->x) + size->width) / 2;
      const std::int64_t cy = (2 * static_cast<std::int64_t>(position->y) + size->height) / 2;
      for (const auto& monitor : monitors->monitors) {
        const auto& b = monitor.bounds;
        // The right and bottom edges are exclusive, so a centre on a shared border belongs to one
        // monitor: with two monitors 1920 wide side by side, x 1920 is on the second.
        if (cx >= b.x && cx < static_cast<std::int64_t>(b.x) + b.width && cy >= b.y && cy < static_cast<std::int64_t>(b.y) + b.height)
          return monitor;
      }
    }
  }
  return layout.primary();
}

Status show_prompt_topmost(shell::Window& window) {
  // Checked first, so a window without a native handle is reported before any attempt to show it.
  // The result of show() is ignored, and the z-order call decides the outcome.
  if (auto handle = window.native_handle(); !handle) return err(handle.error());
  (void)window.show();
  return window.set_z_order(shell::ZLayer::Topmost);
}

std::shared_ptr<MeetingPromptTiming> prompt_timing(const shell::App& app) {
  if (auto timing = app.try_state<MeetingPromptTiming>()) return timing;
  // One shared instance instead of a new one per call: the waiting task and the test action must
  // meet on the same auto_close_through and auto_close_now.
  static auto fallback = std::make_shared<MeetingPromptTiming>();
  return fallback;
}

void add_prompt_auto_close_test_action(shell::App& app) {
  // Weak, so that an action kept by the app does not keep the app alive.
  std::weak_ptr<shell::App> weak = app.shared_from_this();
  (void)app.add_test_action("prompt-auto-close", [weak](const shell::Json&) -> Result<shell::Json> {
    auto strong = weak.lock();
    if (!strong) return err("application is gone");
    auto state = records::meeting_prompt_state(*strong);
    if (!state) return err("meeting prompt state is not managed");
    auto timing = prompt_timing(*strong);
    // The prompt up or being shown now has the current generation.
    const auto through = state->generation.load();
    std::uint64_t seen = timing->auto_close_through.load();
    // Raises the mark and never lowers it: with through 5, a stored 3 becomes 5 and a stored 7
    // stays. A failed exchange reloads seen, so the comparison is repeated with the current value.
    while (seen < through && !timing->auto_close_through.compare_exchange_weak(seen, through)) {
    }
    timing->auto_close_now.notify_waiters();
    return shell::Json{{"generation", through}};
  });
}

Result<PromptShowEnd> show_meeting_prompt(shell::App& app, const std::shared_ptr<MeetingPromptState>& state, std::uint64_t generation) {
  auto built = shell::run_main_thread_job<std::shared_ptr<shell::Window>>(
      app,
      [&app]() -> Result<std::shared_ptr<shell::Window>> {
        // A reused window may carry the protection of an earlier time, which is why the showing
        // job below sets it again.
        if (auto existing = app.get_window(kPromptLabel)) return existing;
        return app.create_window(prompt_window_entry(app, protection_wished(app)));
      },
      kMainThreadGone);
  if (!built) return err(built.error());
  auto window = *built;

  if (!still_current(app, *state, generation)) {
    close_prompt_window(app);
    return PromptShowEnd::Aborted;
  }

  // Placement is best effort: without a monitor, or after a failed move, the prompt is still shown
  // where the window stands.
  if (auto monitor = prompt_monitor(app)) {
    auto placed = shell::run_main_thread_job<bool>(
        app,
        [&window, &monitor]() -> Result<bool> {
          if (auto done = place_prompt(*window, *monitor); !done) return err(done.error());
          return true;
        },
        kMainThreadGone);
    if (!placed) log::warn(kDetectorTarget, "meeting detector: prompt position failed", {{"error", placed.error()}});
  }

  // Protected from the first frame, and never interleaved with a stealth
  // change: the apply lock is taken on the main thread, as every protection
  // job there takes it.
  auto shown = shell::run_main_thread_job<bool>(
      app,
      [&app, &window]() -> Result<bool> {
        auto runtime = overlay::require_protection_runtime(app);
        std::unique_lock<std::mutex> apply_lock;
        if (runtime) apply_lock = std::unique_lock(runtime->mutex);
        // Exclusion comes before the show call, and its failure ends the job, so a window that
        // could not be set as wished is not shown by it.
        if (auto excluded = overlay::set_capture_exclusion(*window, protection_wished(app)); !excluded) return err(excluded.error());
        if (auto topmost = show_prompt_topmost(*window); !topmost) return err(topmost.error());
        return true;
      },
      kMainThreadGone);
  if (!shown) return err(shown.error());

  // The window may be visible by now, so an outdated prompt is closed again. The tasks are spawned
  // only after this check, and an aborted prompt leaves none behind.
  if (!still_current(app, *state, generation)) {
    close_prompt_window(app);
    return PromptShowEnd::Aborted;
  }

  auto self = app.shared_from_this();
  shell::spawn(app, prompt_auto_close_task(self, state, generation));
  shell::spawn(app, prompt_topmost_task(self, state, generation));
  return PromptShowEnd::Completed;
}

shell::Task<void> prompt_auto_close_task(std::shared_ptr<shell::App> app, std::shared_ptr<MeetingPromptState> state,
                                         std::uint64_t generation) {
  auto timing = prompt_timing(*app);
  co_await wait_for_auto_close(timing, generation);
  std::uint64_t expected = generation;
  // Advances the generation only if it is still this prompt's: 7 becomes 8, but if a newer prompt
  // already made it 8 the exchange fails and that prompt stays. The new number also ends the
  // topmost task, and the exchange on shown avoids closing a prompt already taken down.
  if (state->generation.compare_exchange_strong(expected, generation + 1) && state->shown.exchange(false))
    records::close_meeting_prompt(*app);
}

shell::Task<void> prompt_topmost_task(std::shared_ptr<shell::App> app, std::shared_ptr<MeetingPromptState> state,
                                      std::uint64_t generation) {
  auto timing = prompt_timing(*app);
  bool warned = false;
  while (state->shown.load() && state->generation.load() == generation && !state->stopping.load()) {
    auto window = app->get_window(kPromptLabel);
    if (!window) co_return;
    // The failure's text, or nothing.
    auto reinforce = [app, window]() -> std::optional<std::string> {
      auto done = shell::run_main_thread_job<bool>(
          *app,
          [window]() -> Result<bool> {
            if (auto topmost = show_prompt_topmost(*window); !topmost) return err(topmost.error());
            return true;
          },
          kMainThreadGone);
      if (!done) return done.error();
      return std::nullopt;
    };
    // The job waits for the main thread, so it runs on a blocking worker and does not hold up the
    // coroutine's thread.
    auto failure = co_await shell::run_blocking(*app, std::move(reinforce));
    if (!failure) {
      // One warning per run of failures: fail, fail, success, fail logs twice.
      warned = false;
    } else if (!warned) {
      log::warn(kDetectorTarget, "meeting detector: topmost reinforcement failed", {{"error", *failure}});
      warned = true;
    }
    // The state is read again only after this sleep, so the task can outlast its prompt by about
    // one period.
    co_await timing->clock.sleep_for(kTopmostPeriod);
  }
}

}  // namespace briva::meeting
