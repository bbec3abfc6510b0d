/*
 * Yields the raw text of the first candidate file that has usable content, trying /etc/machine-id
 * before the D-Bus copy. A file that is unreadable, over the size limit or blank is skipped
 * without an error, and surrounding whitespace such as a final newline stays in the result.
 */
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/machine_id.hpp"

namespace briva::platform {

namespace {

bool blank(const std::string& text) {
  for (unsigned char c : text)
    if (std::isspace(c) == 0) return false;
  return true;
}

std::optional<std::string> read_one(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMachineIdMaxBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  // Read at most one byte past the limit, in case the file grew meanwhile.
  text.resize(kMachineIdMaxBytes + 1);
  // A file shorter than the buffer sets the stream's fail bit, which is expected; gcount() still
  // tells how much arrived.
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMachineIdMaxBytes) return std::nullopt;
  // Cutting at the NUL comes before the blank test, so a file that starts with one counts as
  // blank.
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  if (blank(text)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> read_machine_id(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& path : candidates)
    if (auto text = read_one(path)) return text;
  return std::nullopt;
}

std::optional<std::string> machine_id() { return read_machine_id({"/etc/machine-id", "/var/lib/dbus/machine-id"}); }

}  // namespace briva::platform
