#pragma once
// Replacing a small file so that a crash or a failed write never leaves a
// partial one: readers see the old content or the new, nothing between; and
// reading the head of a file that may not be one.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace briva::platform {

// Fills `temporary` (created or truncated; a link there is not followed),
// flushes it to the storage device, closes it and renames it over `target`,
// then flushes the folder so the rename itself survives a crash. On a
// failure before the rename the temporary file is removed and `target` is
// untouched; the error is "<step>: <system text>". A folder flush that fails
// after the rename is logged; the new content is already in place.
Status replace_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temporary,
                               std::string_view content);

// Why a new file could not be written.
struct NewFileFailure {
  enum class Step { Create, Write, Sync };
  Step step = Step::Create;
  std::string text;     // the system's error text
  bool exists = false;  // something (a file, a link) already has that name
};

// Creates `path` as a new file (nothing of that name, not even a link, is
// written through), fills it, flushes it to the storage device and closes
// it. On a failure after the creation the file is removed again.
std::optional<NewFileFailure> write_new_file_durably(const std::filesystem::path& path, std::string_view content);

// At most the first `max_bytes` of `path` when it is a regular file (a link
// to one counts); none when it is missing, anything else (a named pipe, a
// device, a folder) or unreadable. Never waits for a writer: a named pipe
// put there by anyone is skipped, not opened for good.
std::optional<std::string> read_regular_file_head(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace briva::platform
