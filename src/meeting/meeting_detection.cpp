/*
 * Reduces one look at processes and audio sessions to at most one meeting application, and decides
 * over successive looks when to prompt for it. scan_meeting_audio_sessions maps the processes,
 * collects session keys per app_id for capture and render, and picks the first table row that
 * qualifies. debounce_meeting_detection compares that result with the previous sighting in
 * MeetingDetectionDebounce, which the caller must keep between calls.
 */
#include "meeting/meeting_detection.hpp"

#include <unordered_set>

#include <fmt/format.h>

namespace briva::meeting {

namespace {

// Whole seconds count: 29.9 s is not enough, 30 s is. A `now` before the start of the absence
// gives false.
bool gone_long_enough(const MeetingDetectionDebounce& debounce, DetectorInstant now) {
  if (!debounce.missing_since || now < *debounce.missing_since) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *debounce.missing_since) >= kMeetingGoneAfter;
}

bool share_a_key(const std::set<std::string>& a, const std::set<std::string>& b) {
  for (const auto& key : a)
    if (b.count(key) != 0) return true;
  return false;
}

}  // namespace

ProcessMap build_process_map(const std::vector<platform::ProcessEntry>& entries) {
  ProcessMap map;
  map.reserve(entries.size());
  for (const auto& entry : entries) map[entry.pid] = ProcessInfo{entry.name, entry.parent};
  return map;
}

// Climbs from the session's process through its parents while each is a browser host process,
// trying the table before the host list. An unlisted process that is no host ends the climb.
std::optional<std::uint8_t> resolve_session_app(const ProcessMap& processes, const MeetingAppTable& table, std::uint32_t pid) {
  std::unordered_set<std::uint32_t> visited;
  for (int looked = 1; looked <= kMaxProcessesPerSession; ++looked) {
    // Parent links can form a loop once a process id has been reused, so an id already seen ends
    // the search.
    if (pid == 0 || !visited.insert(pid).second) return std::nullopt;
    auto found = processes.find(pid);
    if (found == processes.end()) return std::nullopt;
    if (auto app = find_meeting_app(table, found->second.name)) return app;
    if (looked == kMaxProcessesPerSession || !is_browser_host_process(found->second.name)) return std::nullopt;
    pid = found->second.parent;
  }
  return std::nullopt;
}

Result<SessionApps> collect_session_apps(platform::AudioSessionSource& source, platform::AudioFlow flow, const ProcessMap& processes,
                                         const MeetingAppTable& table) {
  auto sessions = source.sessions(flow);
  if (!sessions) return err(sessions.error());
  SessionApps apps;
  for (const auto& session : *sessions) {
    if (!session.active) continue;
    auto app = resolve_session_app(processes, table, session.process_id);
    if (!app) continue;
    // A session without an identifier is keyed by its process, as "pid:4120", so several of them
    // in one process count as one.
    apps[*app].insert(session.identifier ? *session.identifier : fmt::format("pid:{}", session.process_id));
  }
  return apps;
}

Result<std::optional<DetectedMeetingApp>> scan_meeting_audio_sessions(const MeetingScanSources& sources, const MeetingAppTable& table) {
  auto snapshot = sources.processes();
  if (!snapshot) return err(snapshot.error());
  const auto processes = build_process_map(*snapshot);
  auto source = sources.sessions();
  if (!source) return err(source.error());
  auto capture = collect_session_apps(**source, platform::AudioFlow::Capture, processes, table);
  if (!capture) return err(capture.error());
  auto render = collect_session_apps(**source, platform::AudioFlow::Render, processes, table);
  if (!render) return err(render.error());
  // Table order decides between several applications. Id 12 with capture but no render session is
  // passed over and the search goes on, while id 10 qualifies by capture alone.
  for (const auto& row : table) {
    auto captured = capture->find(row.app_id);
    if (captured == capture->end()) continue;
    if (needs_render_session(row.app_id) && render->count(row.app_id) == 0) continue;
    return std::optional<DetectedMeetingApp>(DetectedMeetingApp{row.app_id, captured->second});
  }
  return std::optional<DetectedMeetingApp>();
}

// Example for one app_id: key a at 0 s gives true, a at 2 s false, nothing at 4 s false, a at 10 s
// false, and key b alone at 12 s true, since no key is shared with the last sighting.
bool debounce_meeting_detection(MeetingDetectionDebounce& debounce, const std::optional<DetectedMeetingApp>& detected, DetectorInstant now) {
  if (!detected) {
    if (!debounce.prompted) return false;
    if (!debounce.missing_since) debounce.missing_since = now;
    if (gone_long_enough(debounce, now)) {
      debounce.last.reset();
      debounce.missing_since.reset();
      debounce.prompted = false;
    }
    return false;
  }
  // Must be read before missing_since is cleared, or a return after 30 s would look like an
  // unbroken presence.
  const bool gap = gone_long_enough(debounce, now);
  debounce.missing_since.reset();
  if (debounce.last && debounce.last->app_id == detected->app_id) {
    const bool fresh = !share_a_key(detected->session_keys, debounce.last->session_keys);
    debounce.last = detected;
    if (!gap && !fresh && debounce.prompted) return false;
    debounce.prompted = true;
    return true;
  }
  debounce.last = detected;
  debounce.prompted = true;
  return true;
}

}  // namespace briva::meeting
