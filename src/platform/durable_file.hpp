#pragma once
// Replacing a small file so that a crash or a failed write never leaves a
// partial one: readers see the old content or the new, nothing between.
#include <filesystem>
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

}  // namespace briva::platform
