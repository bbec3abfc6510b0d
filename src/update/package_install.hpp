#pragma once
// Installs a verified package: the archive (tar, optionally compressed, or
// zip) is unpacked into a versioned folder under the user's data folder,
// and the "current" link is switched to it only when everything is in
// place.
//
//   <data>/versions/<version>/   the unpacked package
//   <data>/current -> versions/<version>
//
// Entries with absolute paths, ".." parts or backslashes, links whose target
// leaves the package folder, and entries that are neither files, folders nor
// links are refused; nothing is installed then.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace briva::update {

struct InstalledPackage {
  std::string version;
  std::filesystem::path directory;  // <data>/versions/<version>
  std::filesystem::path program;    // the program inside it
};

// An entry name is safe when it is relative, names something and has no ".."
// part; the error names the entry.
Status check_entry_path(std::string_view name);
// A symbolic link stored at `entry` (a safe entry name) pointing at `target`
// stays inside the package folder.
Status check_link_target(std::string_view entry, std::string_view target);

// Unpacks `archive` into `target_dir` (created; must not exist yet).
Status extract_archive(std::string_view archive, const std::filesystem::path& target_dir);

// Unpacks into <data_dir>/versions/<version>, checks that `program_name` is
// an executable file at the package's root, then switches <data_dir>/current.
Result<InstalledPackage> install_package(std::string_view archive, const std::string& version,
                                         const std::filesystem::path& data_dir, std::string_view program_name);

}  // namespace briva::update
