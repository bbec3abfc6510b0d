/*
 * Checks an export folder setting and brings absolute paths to one canonical form.
 * validate_export_dir trims the text and then chooses by its first character: a leading slash
 * leads to normalize_absolute_dir, other non-empty text must pass as a plain folder name. Nothing
 * is created on disk.
 */
#include "settings/export_dir.hpp"

#include <system_error>
#include <vector>

#include "base/utf8_text.hpp"

namespace briva::settings {

namespace {

constexpr std::string_view kInvalidFolder = "недопустимый путь для папки сохранения";

// A link whose target is gone counts as missing, and so does a path that cannot be examined.
bool exists_following_links(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

}  // namespace

Result<std::string> validate_export_dir(std::string_view text) {
  const auto trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::string();
  if (trimmed.front() == '/') {
    auto normalized = normalize_absolute_dir(trimmed);
    if (!normalized) return Error{normalized.error()};
    return path_to_display_string(*normalized);
  }
  if (!is_plain_export_folder_name(trimmed)) return err(std::string(kInvalidFolder));
  return std::string(trimmed);
}

bool is_plain_export_folder_name(std::string_view trimmed) {
  return !trimmed.empty() && trimmed != "." && trimmed != ".." && trimmed.find('/') == std::string_view::npos &&
         !has_control_character(trimmed);
}

// Components are checked as text before the disk is consulted. Empty and "." components are
// dropped, so "/a//b/./c/" becomes "/a/b/c".
Result<std::filesystem::path> normalize_absolute_dir(std::string_view text) {
  if (text.empty() || text.front() != '/') return err("export directory path must be absolute");
  std::filesystem::path path("/");
  std::size_t start = 1;
  while (start <= text.size()) {
    auto slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    const auto component = text.substr(start, slash - start);
    start = slash + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") return err("parent directory traversal is not allowed in export path");
    if (has_control_character(component)) return err("invalid control character in export path");
    path /= std::string(component);
  }

  std::error_code ec;
  if (exists_following_links(path)) {
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return err("canonicalize export dir: " + ec.message());
    return canonical;
  }
  // Walk up to the nearest existing folder, keeping the missing levels.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path ancestor = path;
  // If only "/srv" exists, "/srv/new/sub" collects "sub", then "new", and stops at "/srv".
  while (!exists_following_links(ancestor)) {
    // The root is its own parent, so without this exit the loop would never end.
    if (ancestor == ancestor.root_path()) return path;  // not even the root exists
    missing.push_back(ancestor.filename());
    ancestor = ancestor.parent_path();
  }
  auto canonical = std::filesystem::canonical(ancestor, ec);
  if (ec) return err("canonicalize export parent: " + ec.message());
  // Levels were collected deepest first, so they are appended in reverse.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) canonical /= *it;
  return canonical;
}

std::string path_display_string(std::string_view text) { return std::string(text); }

std::string path_to_display_string(const std::filesystem::path& path) { return path_display_string(to_valid_utf8(path.native())); }

}  // namespace briva::settings
