/*
 * Lists the running processes by walking /proc, where each numeric folder name is a process id.
 * For each one the parent id is taken from the stat file and the name from the exe link, or from
 * the short command name when the link cannot be read. Processes can end during the walk, so an
 * unreadable one is skipped, whereas a failure to list /proc itself fails the whole snapshot.
 */
#include <dirent.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/utf8_text.hpp"
#include "platform/process_snapshot.hpp"

namespace briva::platform {

namespace {

// Accepts only text that is entirely decimal digits and fits 32 bits: "12a", "-1" and "4294967296"
// all give nullopt. The snapshot relies on this to pass over names in /proc such as "self".
std::optional<std::uint32_t> parse_id(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

std::optional<std::string> read_link(const std::string& path) {
  std::string buffer(4096, '\0');
  // readlink adds no terminator and cuts long targets at the buffer size without an error, so the
  // returned length alone says how much of the buffer is valid.
  const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (length <= 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

// Full Unicode lower-casing; invalid bytes become U+FFFD first.
std::string lower_cased(std::string_view name) {
  const std::string valid = to_valid_utf8(name);
  // GLib allocates the lowered text, so it has to be released with g_free.
  std::unique_ptr<gchar, decltype(&g_free)> lowered(g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size())), &g_free);
  return lowered ? std::string(lowered.get()) : valid;
}

// Nothing when the process went away meanwhile.
std::optional<ProcessEntry> read_process(std::uint32_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  auto stat = read_small_file(dir + "/stat");
  if (!stat || stat->empty()) return std::nullopt;
  auto parent = parent_from_stat(*stat);
  if (!parent) return std::nullopt;
  std::string name;
  if (auto target = read_link(dir + "/exe")) {
    name = executable_name_from_link(*target);
  } else {
    // Kernel threads and other users' processes: the short command name.
    auto comm = read_small_file(dir + "/comm");
    if (!comm) return std::nullopt;
    // The kernel ends comm with a newline, which would otherwise become part of the name.
    if (!comm->empty() && comm->back() == '\n') comm->pop_back();
    name = std::move(*comm);
  }
  return ProcessEntry{pid, *parent, lower_cased(name)};
}

}  // namespace

std::optional<std::uint32_t> parent_from_stat(std::string_view stat) {
  // The command name sits in parentheses and may itself hold spaces or ')', so counting starts
  // after the last one. In "42 (a) b) S 7 1" the rest is " S 7 1": "S" is field 1 and "7" is field
  // 2, the parent.
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  // " <state> <ppid> …"
  std::size_t field = 0;
  std::size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    const auto end = rest.find(' ', pos);
    const auto token = rest.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (token.empty()) break;
    if (++field == 2) return parse_id(token);
    if (end == std::string_view::npos) break;
    pos = end;
  }
  return std::nullopt;
}

std::string executable_name_from_link(std::string_view target) {
  constexpr std::string_view kDeleted = " (deleted)";
  // Linux appends this marker once the running binary has been unlinked, as happens when an update
  // replaces it. "/opt/app/tool (deleted)" thus gives "tool". A target no longer than the marker
  // is left alone.
  if (target.size() > kDeleted.size() && target.substr(target.size() - kDeleted.size()) == kDeleted)
    target.remove_suffix(kDeleted.size());
  const auto slash = target.rfind('/');
  return std::string(slash == std::string_view::npos ? target : target.substr(slash + 1));
}

Result<std::vector<ProcessEntry>> take_process_snapshot() {
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir("/proc"));
  if (!dir) return err(std::string("list processes: ") + std::strerror(errno));
  std::vector<ProcessEntry> entries;
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it
  // must be zero before each call.
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    auto pid = parse_id(entry->d_name);
    if (!pid) continue;
    if (auto process = read_process(*pid)) entries.push_back(std::move(*process));
    // Reading a process that has just gone leaves errno set, which would make a normal end of the
    // listing look like a failure.
    errno = 0;
  }
  if (errno != 0) return err(std::string("list processes: ") + std::strerror(errno));
  return entries;
}

}  // namespace briva::platform
