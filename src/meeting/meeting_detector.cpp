/*
 * Runs the polling thread that turns scans into meeting prompts. start_meeting_detector spawns
 * meeting_detector_loop, which repeats run_meeting_detector_cycle and keeps MeetingDetectorMemory
 * on its stack in between. A cycle asks the gate, scans, feeds the debounce and, when that says
 * so, calls offer_prompt. The shared MeetingPromptState carries the shown flag, the prompt
 * generation and the stop request.
 */
#include "meeting/meeting_detector.hpp"

#include <thread>

#include "base/env.hpp"
#include "logging/log.hpp"
#include "meeting/meeting_state.hpp"

namespace briva::meeting {

namespace {

// Scan and show failures share one time stamp, so a scan warning at 0 s also silences a show
// warning at 58 s. Suppressed warnings do not move the stamp and so do not prolong the silence.
void throttled_warning(MeetingDetectorMemory& memory, DetectorInstant now, const std::string& message, const std::string& error) {
  if (memory.last_warning_at && now >= *memory.last_warning_at &&
      std::chrono::duration_cast<std::chrono::seconds>(now - *memory.last_warning_at) < kDetectorWarningInterval)
    return;
  memory.last_warning_at = now;
  log::warn(kDetectorTarget, message, {{"error", error}});
}

void scan_failed(MeetingDetectorMemory& memory, DetectorInstant now, const std::string& error) {
  throttled_warning(memory, now, "meeting detector: audio session scan failed", error);
}

// The debounce has already marked the application as prompted when this runs. Resetting `prompted`
// here makes the next cycle that still sees the application offer it again.
void offer_prompt(shell::App& app, const std::shared_ptr<MeetingPromptState>& state, const MeetingDetectorServices& services,
                  MeetingDetectorMemory& memory, DetectorInstant now) {
  if (app_windows_hidden_by_user(app)) {
    if (!state->shown.load()) memory.debounce.prompted = false;
    return;
  }
  // The exchange tests and claims in one step, so two callers cannot both go on to show a prompt.
  if (state->shown.exchange(true)) return;
  // fetch_add returns the old value: from 4 the state moves to 5, and 5 is this prompt's
  // generation.
  const std::uint64_t generation = state->generation.fetch_add(1) + 1;
  auto shown = services.show_prompt(app, state, generation);
  if (shown && *shown == PromptShowEnd::Completed) return;
  if (shown) {
    if (!state->shown.load()) memory.debounce.prompted = false;
    return;
  }
  // Closes only while the generation is still this call's, so a failed show does not take down a
  // newer prompt.
  if (state->generation.load() == generation) hide_and_close_prompt(app, *state);
  memory.debounce.prompted = false;
  throttled_warning(memory, now, "meeting detector: prompt show failed", shown.error());
}

}  // namespace

// Extra rows that do not read are dropped as a whole, leaving the built-in table alone.
MeetingAppTable detector_meeting_apps(const shell::App& app) {
  if (!app.test_control_enabled()) return builtin_meeting_apps();
  auto text = env::get(kExtraMeetingAppsVariable);
  if (!text) return builtin_meeting_apps();
  auto extra = parse_meeting_app_rows(*text);
  if (!extra) {
    log::warn(kDetectorTarget, "meeting detector: extra table rows ignored", {{"error", std::string("rows do not read")}});
    return builtin_meeting_apps();
  }
  return with_extra_rows(builtin_meeting_apps(), *extra);
}

MeetingDetectorServices default_meeting_detector_services(const shell::App& app) {
  MeetingDetectorServices services;
  // The table is built once and kept in the closure; a later change of the environment variable
  // does not reach it.
  services.scan = [table = detector_meeting_apps(app)] { return scan_meeting_audio_sessions(MeetingScanSources{}, table); };
  return services;
}

void run_meeting_detector_cycle(shell::App& app, const std::shared_ptr<MeetingPromptState>& state, const MeetingDetectorServices& services,
                                MeetingDetectorMemory& memory, DetectorInstant now) {
  // A closed gate also forgets the debounce, so an application still in use when the gate opens
  // again is offered as new.
  if (!prompt_gate_open(app, *state)) {
    memory.debounce = MeetingDetectionDebounce{};
    hide_and_close_prompt(app, *state);
    return;
  }

  if (is_meeting_busy(app)) {
    hide_and_close_prompt(app, *state);
    auto scanned = services.scan();
    if (!scanned) {
      scan_failed(memory, now, scanned.error());
    } else if (*scanned) {
      // What is in use during a meeting counts as offered: ending the
      // meeting brings no prompt for it.
      memory.debounce.last = **scanned;
      memory.debounce.missing_since.reset();
      memory.debounce.prompted = true;
    } else {
      (void)debounce_meeting_detection(memory.debounce, std::nullopt, now);
    }
    return;
  }

  auto scanned = services.scan();
  if (!scanned) {
    // A failed scan counts neither as a sighting nor as an absence, so the debounce stays as it
    // was.
    scan_failed(memory, now, scanned.error());
    return;
  }
  if (debounce_meeting_detection(memory.debounce, *scanned, now)) offer_prompt(app, state, services, memory, now);
}

void meeting_detector_loop(std::weak_ptr<shell::App> app, std::shared_ptr<MeetingPromptState> state, MeetingDetectorServices services) {
  // Only a successful set-up is paired with uninitialize_thread, so this exit skips it.
  if (auto initialised = services.initialize_thread(); !initialised) {
    log::warn(kDetectorTarget, "meeting detector: COM initialization failed", {{"error", initialised.error()}});
    return;
  }
  MeetingDetectorMemory memory;
  while (!state->stopping.load()) {
    {
      // The strong reference ends with this block; held through the sleep, it would keep the
      // application alive for that time.
      auto strong = app.lock();
      if (!strong) break;
      run_meeting_detector_cycle(*strong, state, services, memory, services.now());
    }
    services.sleep(kDetectorPeriod);
  }
  if (auto strong = app.lock()) hide_and_close_prompt(*strong, *state);
  services.uninitialize_thread();
}

void start_meeting_detector(shell::App& app, std::shared_ptr<MeetingPromptState> state, const DetectorThreadSpawner& spawn,
                            MeetingDetectorServices services) {
  std::weak_ptr<shell::App> weak = app.shared_from_this();
  // The body moves its captures into the loop, hence `mutable`, and may be run only once.
  auto body = [weak, state = std::move(state), services = std::move(services)]() mutable {
    meeting_detector_loop(weak, std::move(state), std::move(services));
  };
  if (auto started = spawn("meeting-detector", std::move(body)); !started)
    log::warn(kDetectorTarget, "meeting detector: thread start failed", {{"error", started.error()}});
}

void start_meeting_detector(shell::App& app, std::shared_ptr<MeetingPromptState> state, const DetectorThreadSpawner& spawn) {
  start_meeting_detector(app, std::move(state), spawn, default_meeting_detector_services(app));
}

}  // namespace briva::meeting
