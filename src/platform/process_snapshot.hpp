#pragma once
// The processes of the machine at one instant: id, parent and executable
// name, as the meeting detector attributes audio to applications.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace briva::platform {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  std::string name;  // the executable's file name, lower-cased
};

// Every process that could be read; one that ends during the walk is left
// out. Failing to list the processes at all is the error.
Result<std::vector<ProcessEntry>> take_process_snapshot();

// The parent id of a "/proc/<pid>/stat" line: the second field after the
// last ")", which ends the command name (itself free to hold ") ").
std::optional<std::uint32_t> parent_from_stat(std::string_view stat);

// The file name of an executable link's target, without the " (deleted)"
// that follows a binary replaced on disk.
std::string executable_name_from_link(std::string_view target);

}  // namespace briva::platform
