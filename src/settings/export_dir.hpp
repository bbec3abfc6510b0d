#pragma once
// The Markdown export folder setting: the check of a `markdown_export_dir`
// value and the canonical form of an absolute folder, shared with the
// Markdown export. On this system an absolute path begins with "/", and the
// path shown to users is the path itself.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace briva::settings {

// Trimmed; "" stays "" (the default folder); an absolute path becomes its
// canonical form; otherwise a bare folder name: not "." or "..", without
// "/" and without control characters ("недопустимый путь для папки
// сохранения").
Result<std::string> validate_export_dir(std::string_view text);

// Whether a trimmed relative setting names one folder inside the default
// one: not "." or "..", no "/" and no control character. ":" and "\" are
// ordinary name characters on this system; the settings check and the
// Markdown export share this one rule so a stored setting always resolves.
bool is_plain_export_folder_name(std::string_view trimmed);

// The canonical form of an absolute folder that may not exist yet: ".."
// and control characters are refused, the nearest existing ancestor is
// resolved (links included) and the missing levels are appended again.
Result<std::filesystem::path> normalize_absolute_dir(std::string_view text);

// The path as shown to users and stored.
std::string path_display_string(std::string_view text);

// The path as text (bytes that are not UTF-8 become U+FFFD), then
// path_display_string.
std::string path_to_display_string(const std::filesystem::path& path);

}  // namespace briva::settings
