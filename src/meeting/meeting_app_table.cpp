/*
 * Maps process names to small app ids and recognises processes that host a browser view. A lookup
 * scans the rows in order and the first match wins, so row order matters to with_extra_rows, which
 * merges rows such as those read by parse_meeting_app_rows. Comparison drops a trailing ".exe"
 * from both sides. The built-in lists are created on first use and handed out as const references.
 */
#include "meeting/meeting_app_table.hpp"

#include <algorithm>
#include <charconv>

namespace briva::meeting {

namespace {

std::string_view without_exe(std::string_view name) {
  constexpr std::string_view kExe = ".exe";
  // The name must be longer than the suffix, so a bare ".exe" stays whole instead of becoming
  // empty.
  if (name.size() > kExe.size() && name.substr(name.size() - kExe.size()) == kExe) name.remove_suffix(kExe.size());
  return name;
}

// Changes A to Z only, whatever the locale, so the bytes of non-ASCII UTF-8 letters pass through
// intact.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// Strips spaces only; a tab stays and makes an id unreadable.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

const MeetingAppTable& builtin_meeting_apps() {
  // Several processes may share an id, as the two Teams names share 1. Rows stand in ascending id
  // order, the order with_extra_rows also produces.
  static const MeetingAppTable table = {
      {"zoom.exe", 0},
      {"ms-teams.exe", 1},
      {"teams.exe", 1},
      {"webex.exe", 2},
      {"ciscocollabhost.exe", 2},
      {"atmgr.exe", 2},
      {"goto.exe", 3},
      {"gotomeeting.exe", 3},
      {"g2mcomm.exe", 3},
      {"ringcentral.exe", 4},
      {"ringcentralmeetings.exe", 4},
      {"dialpad.exe", 5},
      {"connect.exe", 6},
      {"adobe connect.exe", 6},
      {"zohomeeting.exe", 7},
      {"clickmeeting.exe", 8},
      {"pexip.exe", 9},
      {"pexip-infinity-connect.exe", 9},
      {"lifesize.exe", 10},
      {"slack.exe", 11},
      {"discord.exe", 12},
      {"telegram.exe", 13},
      {"whatsapp.exe", 14},
      {"signal.exe", 15},
      {"viber.exe", 16},
      {"mattermost.exe", 17},
      {"element.exe", 18},
      {"rocket.chat.exe", 19},
      {"line.exe", 20},
      {"wechat.exe", 21},
      {"chrome.exe", 22},
      {"msedge.exe", 23},
      {"firefox.exe", 24},
      {"opera.exe", 25},
      {"brave.exe", 26},
      {"vivaldi.exe", 27},
      {"chromium.exe", 28},
      {"arc.exe", 29},
      {"atom.exe", 30},
      {"waterfox.exe", 31},
      {"librewolf.exe", 32},
      {"maxthon.exe", 33},
      {"avastbrowser.exe", 34},
      {"avgbrowser.exe", 35},
      {"duckduckgo.exe", 36},
  };
  return table;
}

const std::vector<std::string_view>& browser_host_processes() {
  static const std::vector<std::string_view> hosts = {"msedgewebview2.exe", "webviewhost.exe", "cefsharp.browsersubprocess.exe",
                                                      "qtwebengineprocess.exe", "electron.exe"};
  return hosts;
}

bool process_name_matches(std::string_view listed, std::string_view process) {
  // Case matters here: "zoom" matches "zoom.exe", "Zoom.exe" does not. An empty process name
  // matches nothing, not even an empty row.
  return !process.empty() && without_exe(listed) == without_exe(process);
}

bool process_name_matches_ignoring_case(std::string_view listed, std::string_view process) {
  // Lowered before the suffix is dropped, so "Electron.EXE" also loses its ending and matches
  // "electron.exe".
  return process_name_matches(ascii_lowered(listed), ascii_lowered(process));
}

// The built-in rows are lower case, so a name with capitals must be lowered by the caller to be
// found.
std::optional<std::uint8_t> find_meeting_app(const MeetingAppTable& table, std::string_view process) {
  for (const auto& row : table)
    if (process_name_matches(row.process_name, process)) return row.app_id;
  return std::nullopt;
}

bool is_browser_host_process(std::string_view process) {
  return std::any_of(browser_host_processes().begin(), browser_host_processes().end(),
                     [&](std::string_view host) { return process_name_matches_ignoring_case(host, process); });
}

// Reads comma-separated `name=id` items. Blank items are skipped, but one malformed item rejects
// the whole text; empty text gives an empty table, not nullopt.
std::optional<MeetingAppTable> parse_meeting_app_rows(std::string_view text) {
  MeetingAppTable rows;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto item = trimmed(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item.empty()) continue;
    // Split at the last sign, so a name may contain one: "a=b=5" gives the name "a=b" and id 5.
    const auto equals = item.rfind('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const auto name = trimmed(item.substr(0, equals));
    const auto id_text = trimmed(item.substr(equals + 1));
    unsigned id = 0;
    auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    // The end check refuses trailing characters as in "12x", and 256 is refused because the id is
    // stored in eight bits.
    if (name.empty() || ec != std::errc() || end != id_text.data() + id_text.size() || id > 255) return std::nullopt;
    rows.push_back({std::string(name), static_cast<std::uint8_t>(id)});
  }
  return rows;
}

MeetingAppTable with_extra_rows(MeetingAppTable table, const MeetingAppTable& extra) {
  table.insert(table.end(), extra.begin(), extra.end());
  // A stable sort keeps extra rows behind existing ones of equal id. An extra "slack.exe" with id
  // 3 lands before the built-in row with 11 and wins the lookup; with id 20 it would lose.
  std::stable_sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.app_id < b.app_id; });
  return table;
}

}  // namespace briva::meeting
