#pragma once
// The meeting applications the detector knows, in priority order, and the
// browser host processes whose audio belongs to their parent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace briva::meeting {

struct MeetingAppRow {
  std::string process_name;  // lower-case executable file name
  std::uint8_t app_id = 0;
};

// The rows in ascending app_id order; several names may share an id.
using MeetingAppTable = std::vector<MeetingAppRow>;

// Ids up to this one count with a capture session alone; higher ones
// (messengers, browsers) also need a render session.
inline constexpr std::uint8_t kLastCaptureOnlyAppId = 10;
inline bool needs_render_session(std::uint8_t app_id) { return app_id > kLastCaptureOnlyAppId; }

// The 45 built-in rows.
const MeetingAppTable& builtin_meeting_apps();
// The five host process names.
const std::vector<std::string_view>& browser_host_processes();

// Whether a table or host name stands for a process's executable name: the
// names are compared without a trailing ".exe", which executables here lack.
bool process_name_matches(std::string_view listed, std::string_view process);
// The same, ignoring ASCII case (the host list's rule).
bool process_name_matches_ignoring_case(std::string_view listed, std::string_view process);

// The app_id of the first row naming the process.
std::optional<std::uint8_t> find_meeting_app(const MeetingAppTable& table, std::string_view process);
bool is_browser_host_process(std::string_view process);

// Rows "name=id" separated by commas, as the test control surface's extra
// rows are given; nothing for text that does not read.
std::optional<MeetingAppTable> parse_meeting_app_rows(std::string_view text);
// The built-in rows with the extra ones, still in ascending app_id order
// (an extra row goes after the built-in rows of its id).
MeetingAppTable with_extra_rows(MeetingAppTable table, const MeetingAppTable& extra);

// The environment variable of the extra rows, read only while the test
// control surface is on.
inline constexpr std::string_view kExtraMeetingAppsVariable = "BRIVA_ASSISTANT_TEST_MEETING_APPS";

}  // namespace briva::meeting
