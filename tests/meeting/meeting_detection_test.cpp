// Which meeting application one scan finds in fake processes and sessions,
// and when the debounce offers it.
#include <gtest/gtest.h>

#include "meeting/meeting_detection.hpp"

namespace briva::meeting {
namespace {

using namespace std::chrono_literals;
using platform::AudioFlow;
using platform::AudioSession;
using platform::ProcessEntry;

// Made-up names: two capture-only apps and two that also need playback.
const MeetingAppTable kTable = {{"confero", 0}, {"huddle.exe", 1}, {"chatter", 11}, {"surfer", 22}};

// Serves two fixed lists as the machine's sound sessions. A render_failure fails the playback
// query alone, so a scan can meet a capture list that reads well and a playback list that does
// not.
class FakeSessions final : public platform::AudioSessionSource {
 public:
  std::vector<AudioSession> capture, render;
  std::optional<std::string> render_failure;
  Result<std::vector<AudioSession>> sessions(AudioFlow flow) override {
    if (flow == AudioFlow::Render && render_failure) return err(*render_failure);
    return flow == AudioFlow::Capture ? capture : render;
  }
};

AudioSession active(std::uint32_t pid, std::string key) { return {pid, true, std::move(key)}; }

struct Machine {
  std::vector<ProcessEntry> processes;
  FakeSessions sessions;
  // Runs the real scan over the fakes. The caller takes ownership of the session source, so it
  // gets a heap copy; a pointer to the member itself would be deleted along with the unique_ptr.
  // As copies are handed out, a Machine can be changed and scanned again.
  Result<std::optional<DetectedMeetingApp>> scan() {
    MeetingScanSources sources;
    sources.processes = [this]() -> Result<std::vector<ProcessEntry>> { return processes; };
    sources.sessions = [this]() -> Result<std::unique_ptr<platform::AudioSessionSource>> {
      return std::unique_ptr<platform::AudioSessionSource>(new FakeSessions(sessions));
    };
    return scan_meeting_audio_sessions(sources, kTable);
  }
};

TEST(MeetingAppTable, BuiltInRowsAreInPriorityOrderWithTheirClasses) {
  const auto& table = builtin_meeting_apps();
  // 45 rows with ids that end at 36 mean that several rows share an id. The strict comparison
  // below accepts such equal neighbours and fails only where an id drops.
  ASSERT_EQ(table.size(), 45u);
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](auto& a, auto& b) { return a.app_id < b.app_id; }));
  EXPECT_EQ(table.back().app_id, 36);
  // The line between the classes: 10 is satisfied by a microphone session, 11 also asks for
  // playback. In kTable that puts 0 and 1 on one side, 11 and 22 on the other.
  EXPECT_FALSE(needs_render_session(10));
  EXPECT_TRUE(needs_render_session(11));
  EXPECT_EQ(browser_host_processes().size(), 5u);
}

TEST(MeetingAppTable, NamesMatchWithoutTheirExeSuffix) {
  // The row is written "huddle.exe", yet both spellings find it, so the suffix is dropped on
  // either side. The rest has to match in full: "huddle2" and the empty name find nothing.
  EXPECT_EQ(find_meeting_app(kTable, "huddle"), 1);
  EXPECT_EQ(find_meeting_app(kTable, "huddle.exe"), 1);
  EXPECT_EQ(find_meeting_app(kTable, "confero"), 0);
  EXPECT_EQ(find_meeting_app(kTable, "huddle2"), std::nullopt);
  EXPECT_EQ(find_meeting_app(kTable, ""), std::nullopt);
  EXPECT_TRUE(is_browser_host_process("electron"));
  EXPECT_TRUE(is_browser_host_process("QtWebEngineProcess"));
  EXPECT_FALSE(is_browser_host_process("electronic"));
}

TEST(MeetingAppTable, ExtraRowsReadAndSortIntoThePriorityOrder) {
  auto rows = parse_meeting_app_rows(" recorder=0, player = 12");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // Sorted by id, the six rows are confero 0, recorder 0, huddle 1, chatter 11, player 12, surfer
  // 22, which puts recorder at index 1 and player at index 4.
  auto table = with_extra_rows(kTable, *rows);
  EXPECT_EQ(find_meeting_app(table, "recorder"), 0);
  EXPECT_EQ(table[1].process_name, "recorder") << "after the built-in row of the same id";
  EXPECT_EQ(table[4].process_name, "player");
  // A missing '=', an empty name, a value that is no number, and 256, one more than the 8-bit id
  // can hold.
  for (const char* bad : {"recorder", "=3", "recorder=x", "recorder=256"}) EXPECT_FALSE(parse_meeting_app_rows(bad)) << bad;
}

// The walk starts at the session's process and climbs to the parent only from a browser host. From
// 25 it looks at 25, 24, 23, 22 and 21, five hosts, and stops one short of confero at 20; from 21
// it reaches confero on its second look.
TEST(ResolveSessionApp, FollowsHostProcessesToATableNameWithinFiveProcesses) {
  const auto processes = build_process_map({{10, 1, "huddle"},
                                            {11, 10, "electron"},
                                            // A chain of five hosts, with a table name above it.
                                            {20, 1, "confero"},
                                            {21, 20, "electron"},
                                            {22, 21, "electron"},
                                            {23, 22, "electron"},
                                            {24, 23, "electron"},
                                            {25, 24, "electron"},
                                            // A cycle of hosts.
                                            {30, 31, "electron"},
                                            {31, 30, "electron"},
                                            // A plain process under a table name is not attributed upwards.
                                            {40, 10, "helper"},
                                            // An entry read twice: the later wins.
                                            {50, 1, "helper"},
                                            {50, 1, "confero"}});
  struct Case {
    std::uint32_t pid;
    std::optional<std::uint8_t> app;
    const char* why;
  } cases[] = {
      {10, 1, "the process itself"},
      {11, 1, "a host's parent"},
      {21, 0, "four ancestors are looked at"},
      {25, std::nullopt, "the fifth process is a host without a table name"},
      {30, std::nullopt, "the cycle stops at the repeated id"},
      {40, std::nullopt, "only hosts pass to their parent"},
      {0, std::nullopt, "process id 0 is never attributed"},
      {99, std::nullopt, "unknown process id"},
      {50, 0, "the later snapshot entry"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_session_app(processes, kTable, c.pid), c.app) << c.why;
  EXPECT_EQ(resolve_session_app({}, kTable, 10), std::nullopt) << "an empty map resolves nothing";
}

TEST(ResolveSessionApp, ProcessIdZeroIsNeverAttributedEvenWhenTheSnapshotNamesIt) {
  // Process 0 carries a table name here, so the lookup by 0 and the climb from 5 would both give
  // app 0 if id 0 were not excluded as a start and as a parent.
  const auto processes = build_process_map({{0, 0, "confero"}, {5, 0, "electron"}});
  EXPECT_EQ(resolve_session_app(processes, kTable, 0), std::nullopt);
  EXPECT_EQ(resolve_session_app(processes, kTable, 5), std::nullopt) << "a host whose parent is 0";
}

TEST(CollectSessionApps, KeepsActiveSessionsByKeyAndFallsBackToThePid) {
  FakeSessions sessions;
  // Sessions a and b belong to huddle directly. The third is inactive and dropped. The fourth has
  // no key and gets "pid:11", from its own process id even though the app was found through parent
  // 10. Process 77 is not in the map, so its session is left out.
  sessions.capture = {active(10, "a"), active(10, "b"), {10, false, "paused"}, {11, true, std::nullopt}, active(77, "stranger")};
  const auto processes = build_process_map({{10, 1, "huddle"}, {11, 10, "electron"}});
  auto apps = collect_session_apps(sessions, AudioFlow::Capture, processes, kTable);
  ASSERT_TRUE(apps) << apps.error();
  EXPECT_EQ(*apps, (SessionApps{{1, {"a", "b", "pid:11"}}}));
}

// The keys in a result come from the capture sessions alone: the playback key p decides whether
// chatter counts but is not reported. With chatter (11) complete and huddle (1) only capturing,
// both qualify and the smaller id wins, hence the key y.
TEST(ScanMeetingAudioSessions, NeedsRenderOnlyForTheSecondClassAndPrefersTheLowerRow) {
  struct Case {
    const char* name;
    std::vector<AudioSession> capture, render;
    std::optional<DetectedMeetingApp> expected;
  } cases[] = {
      {"capture-only app with a microphone alone", {active(1, "m")}, {}, DetectedMeetingApp{0, {"m"}}},
      {"second-class app with a microphone alone", {active(3, "m")}, {}, std::nullopt},
      {"second-class app with both", {active(3, "m")}, {active(3, "p")}, DetectedMeetingApp{11, {"m"}}},
      {"playback of another app does not count", {active(3, "m")}, {active(4, "p")}, std::nullopt},
      {"two active apps: the lower row wins", {active(3, "x"), active(2, "y")}, {active(3, "p")}, DetectedMeetingApp{1, {"y"}}},
      {"nothing captures", {}, {active(1, "p")}, std::nullopt},
  };
  for (const auto& c : cases) {
    Machine machine;
    machine.processes = {{1, 0, "confero"}, {2, 0, "huddle"}, {3, 0, "chatter"}, {4, 0, "surfer"}};
    machine.sessions.capture = c.capture;
    machine.sessions.render = c.render;
    auto scanned = machine.scan();
    ASSERT_TRUE(scanned) << c.name << ": " << scanned.error();
    EXPECT_EQ(*scanned, c.expected) << c.name;
  }
}

TEST(ScanMeetingAudioSessions, AFailingPartFailsTheScan) {
  Machine machine;
  // Nothing captures and no process is listed, yet the playback error still surfaces: an
  // unreadable list must not pass for "no meeting".
  machine.sessions.render_failure = "render list refused";
  auto scanned = machine.scan();
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error(), "render list refused");

  MeetingScanSources sources;
  sources.processes = []() -> Result<std::vector<ProcessEntry>> { return err("no processes"); };
  EXPECT_EQ(scan_meeting_audio_sessions(sources, kTable).error(), "no processes");
  sources.processes = []() -> Result<std::vector<ProcessEntry>> { return std::vector<ProcessEntry>{}; };
  sources.sessions = []() -> Result<std::unique_ptr<platform::AudioSessionSource>> { return err("no sound server"); };
  EXPECT_EQ(scan_meeting_audio_sessions(sources, kTable).error(), "no sound server");
}

// Debounce: each step is one scan at 2 s polling.
struct Step {
  std::chrono::milliseconds at;
  std::optional<DetectedMeetingApp> seen;
  bool offered;
};

// The debounce is taken by value: the steps of one run share its state, while the next run begins
// anew, by default with nothing offered yet.
void run_steps(const char* name, const std::vector<Step>& steps, MeetingDetectionDebounce debounce = {}) {
  const DetectorInstant start{};
  for (std::size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(debounce_meeting_detection(debounce, steps[i].seen, start + steps[i].at), steps[i].offered) << name << ", step " << i;
}

const DetectedMeetingApp kCall{0, {"s1", "s2"}};
// Shares s2 with kCall, which is enough to count as the same call; kNewCall shares no key with it,
// and kOtherApp shares s1 but has another id.
const DetectedMeetingApp kSameCallOneNewKey{0, {"s2", "s3"}};
const DetectedMeetingApp kNewCall{0, {"s7"}};
const DetectedMeetingApp kOtherApp{1, {"s1"}};

TEST(DebounceMeetingDetection, OffersOncePerAppearance) {
  run_steps("same sessions", {{0s, kCall, true}, {2s, kCall, false}, {4s, kSameCallOneNewKey, false}, {6s, kCall, false}});
  run_steps("a fresh set of session keys", {{0s, kCall, true}, {2s, kNewCall, true}, {4s, kNewCall, false}});
  // Just the latest app is remembered, so going back to the first one at 4 s is a new appearance.
  run_steps("another app", {{0s, kCall, true}, {2s, kOtherApp, true}, {4s, kCall, true}});
  run_steps("nothing was ever offered", {{0s, std::nullopt, false}, {2s, kCall, true}});
  run_steps("an empty key set shares nothing", {{0s, DetectedMeetingApp{0, {}}, true}, {2s, DetectedMeetingApp{0, {}}, true}});
}

TEST(DebounceMeetingDetection, GoneForThirtyWholeSecondsOffersAgain) {
  // First missed at 2 s; 30 whole seconds later is the scan at 32 s.
  std::vector<Step> steps = {{0s, kCall, true}};
  for (auto at = 2s; at <= 30s; at += 2s) steps.push_back({at, std::nullopt, false});
  steps.push_back({32s, kCall, true});
  run_steps("back after the scan at 32 s", steps);

  std::vector<Step> short_gap = {{0s, kCall, true}};
  for (auto at = 2s; at <= 30s; at += 2s) short_gap.push_back({at, std::nullopt, false});
  // 31.999 s minus the first miss at 2 s is 29.999 s; cut to whole seconds that is 29, below the
  // 30 needed, so the call still counts as offered.
  short_gap.push_back({std::chrono::milliseconds(31999), kCall, false});
  run_steps("29.999 s count as 29", short_gap);

  // The gap also re-arms when the app comes back after the reset.
  std::vector<Step> reset = {{0s, kCall, true}, {2s, std::nullopt, false}, {32s, std::nullopt, false}, {34s, kCall, true}};
  run_steps("reset while gone", reset);
}

TEST(DebounceMeetingDetection, AnAppCountedAsOfferedIsNotOfferedAgain) {
  MeetingDetectionDebounce in_use;
  // last and prompted together say that this call was already offered; the scan at 0 s finds the
  // same keys and stays quiet.
  in_use.last = kCall;
  in_use.prompted = true;
  run_steps("after a meeting", {{0s, kCall, false}, {2s, kCall, false}}, in_use);
}

}  // namespace
}  // namespace briva::meeting
