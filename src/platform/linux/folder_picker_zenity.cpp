#include "platform/linux/folder_picker_zenity.hpp"

#include <fmt/format.h>

#include "base/utf8_text.hpp"
#include "platform/linux/process_spawn.hpp"

namespace briva::platform {
namespace {
// A path is far shorter; more is not a path the dialog gave.
constexpr std::size_t kMaxOutputBytes = 64 * 1024;
}  // namespace

FolderPickerZenity::FolderPickerZenity(std::string program) : program_(std::move(program)) {}

Result<std::optional<std::string>> FolderPickerZenity::pick(const std::optional<std::filesystem::path>& initial) {
  std::vector<std::string> argv{program_, "--file-selection", "--directory"};
  // The trailing slash opens the dialog inside the folder rather than on it.
  if (initial && !initial->empty()) argv.push_back("--filename=" + (*initial / "").string());
  auto ran = spawn_and_capture({program_, argv, true, "folder-picker"}, kMaxOutputBytes);
  if (!ran) return err(fmt::format("folder dialog spawn: {}", ran.error()));
  const auto& end = ran->end;
  if (end.signal == 0 && end.exit_code == 1 && ran->output.empty()) return std::optional<std::string>();
  if (end.signal != 0 || end.exit_code != 0 || ran->truncated) return err("folder dialog failed");
  if (!is_valid_utf8(ran->output)) return err("folder dialog utf8 decode: the path is not valid UTF-8");
  auto text = trim_white_space(ran->output);
  if (text.empty()) return std::optional<std::string>();
  return std::optional<std::string>(text);
}

}  // namespace briva::platform
