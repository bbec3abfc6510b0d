/*
 * Finds the directory of the program's resources from where its executable lies, following the
 * link the kernel keeps to the running binary.
 */
#include <system_error>

#include "platform/resource_dir.hpp"

namespace briva::platform {

std::filesystem::path resource_dir_for_executable(const std::filesystem::path& executable) {
  const auto dir = executable.parent_path();
  if (dir.filename() == "bin") {
    auto installed = dir.parent_path() / "share" / executable.filename();
    std::error_code ec;
    // So /usr/bin/app gives /usr/share/app if that directory exists, and /usr/bin otherwise.
    if (std::filesystem::is_directory(installed, ec)) return installed;
  }
  return dir;
}

std::optional<std::filesystem::path> program_resource_dir() {
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || executable.empty()) return std::nullopt;
  return resource_dir_for_executable(executable);
}

}  // namespace briva::platform
