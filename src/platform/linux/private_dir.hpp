#pragma once
// Folders only this user may enter: the runtime fallback and the
// single-instance folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace briva::platform {

// Creates `dir` with mode 0700 when missing (its parent must exist), then
// checks that it is a real directory (not a symlink), owned by the effective
// user, with mode exactly 0700. Refuses anything else with an error text.
Status ensure_private_dir(const std::filesystem::path& dir);

// Lower-cased ASCII name safe as one path component: letters, digits, '.',
// '_' and '-' kept, anything else becomes '-'.
std::string path_component_name(std::string_view name);

}  // namespace briva::platform
