#pragma once
// What the meeting detector sees in one scan: the processes, the audio
// sessions they own, the meeting application that uses them, and the
// debounce that decides when that application is offered a prompt.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "meeting/meeting_app_table.hpp"
#include "platform/audio_sessions.hpp"
#include "platform/process_snapshot.hpp"

namespace briva::meeting {

struct ProcessInfo {
  std::string name;
  std::uint32_t parent = 0;
};
// Process id -> name and parent; a later entry with the same id wins.
using ProcessMap = std::unordered_map<std::uint32_t, ProcessInfo>;
ProcessMap build_process_map(const std::vector<platform::ProcessEntry>& entries);

// At most this many processes are looked at per session: its own and four ancestors.
inline constexpr int kMaxProcessesPerSession = 5;

// The app_id a session of `pid` belongs to: the process itself when the
// table names it, else, through browser host processes, an ancestor.
std::optional<std::uint8_t> resolve_session_app(const ProcessMap& processes, const MeetingAppTable& table, std::uint32_t pid);

// app_id -> the keys of its active sessions.
using SessionApps = std::map<std::uint8_t, std::set<std::string>>;
Result<SessionApps> collect_session_apps(platform::AudioSessionSource& source, platform::AudioFlow flow,
                                         const ProcessMap& processes, const MeetingAppTable& table);

struct DetectedMeetingApp {
  std::uint8_t app_id = 0;
  std::set<std::string> session_keys;
  bool operator==(const DetectedMeetingApp&) const = default;
};

// Where one scan gets the processes and the sessions from.
struct MeetingScanSources {
  std::function<Result<std::vector<platform::ProcessEntry>>()> processes = platform::take_process_snapshot;
  std::function<Result<std::unique_ptr<platform::AudioSessionSource>>()> sessions = platform::open_audio_session_source;
};

// The meeting application in use now (the highest-priority row that
// qualifies), nothing, or why the scan failed.
Result<std::optional<DetectedMeetingApp>> scan_meeting_audio_sessions(const MeetingScanSources& sources, const MeetingAppTable& table);

using DetectorInstant = std::chrono::steady_clock::time_point;

// Owned by the detector thread.
struct MeetingDetectionDebounce {
  std::optional<DetectorInstant> missing_since;  // since when nothing was detected
  std::optional<DetectedMeetingApp> last;
  bool prompted = false;  // `last` was offered, or counts as offered
};

// Gone this long (in whole seconds), an application is offered again.
inline constexpr std::chrono::seconds kMeetingGoneAfter{30};

// True when the prompt is to be offered now.
bool debounce_meeting_detection(MeetingDetectionDebounce& debounce, const std::optional<DetectedMeetingApp>& detected,
                                DetectorInstant now);

}  // namespace briva::meeting
