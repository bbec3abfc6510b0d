#pragma once
// The thread "meeting-detector": every 2 s it looks at which meeting
// application uses audio and, while nothing stands against it, offers the
// meeting prompt once per appearance of that application.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "meeting/meeting_detection.hpp"
#include "meeting/meeting_prompt.hpp"
#include "platform/shell/app.hpp"

namespace briva::meeting {

inline constexpr std::chrono::seconds kDetectorPeriod{2};
inline constexpr std::chrono::seconds kDetectorWarningInterval{60};

// What the thread reaches outside itself; tests replace any of it.
struct MeetingDetectorServices {
  // The thread's set-up for session queries, and its undoing at the end.
  std::function<Status()> initialize_thread = platform::initialize_audio_session_thread;
  std::function<void()> uninitialize_thread = platform::uninitialize_audio_session_thread;
  std::function<Result<std::optional<DetectedMeetingApp>>()> scan;
  std::function<DetectorInstant()> now = [] { return std::chrono::steady_clock::now(); };
  // A plain sleep of the thread.
  std::function<void(std::chrono::steady_clock::duration)> sleep = [](auto duration) { std::this_thread::sleep_for(duration); };
  std::function<Result<PromptShowEnd>(shell::App&, const std::shared_ptr<MeetingPromptState>&, std::uint64_t)> show_prompt =
      show_meeting_prompt;
};

// The built-in table, with the extra rows of the environment while the
// test control surface is on.
MeetingAppTable detector_meeting_apps(const shell::App& app);
// Scans the machine's processes and sound server against that table.
MeetingDetectorServices default_meeting_detector_services(const shell::App& app);

// What the thread carries from one cycle to the next.
struct MeetingDetectorMemory {
  MeetingDetectionDebounce debounce;
  std::optional<DetectorInstant> last_warning_at;  // shared by the throttled warnings
};

// One cycle at `now`: the gate, then the busy or the idle path.
void run_meeting_detector_cycle(shell::App& app, const std::shared_ptr<MeetingPromptState>& state, const MeetingDetectorServices& services,
                                MeetingDetectorMemory& memory, DetectorInstant now);

// The thread body; ends when `stopping` is seen or the application is gone.
void meeting_detector_loop(std::weak_ptr<shell::App> app, std::shared_ptr<MeetingPromptState> state, MeetingDetectorServices services);

using DetectorThreadSpawner = std::function<Status(const std::string& name, std::function<void()> body)>;
// Starts the thread; a failed start is only logged.
void start_meeting_detector(shell::App& app, std::shared_ptr<MeetingPromptState> state, const DetectorThreadSpawner& spawn,
                            MeetingDetectorServices services);
void start_meeting_detector(shell::App& app, std::shared_ptr<MeetingPromptState> state, const DetectorThreadSpawner& spawn);

}  // namespace briva::meeting
