#pragma once
// The Markdown export on disk: the folder it writes to, clean file names,
// the file that already holds a meeting, and the replacement of a file
// through a temporary sibling with a backup of the old one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.hpp"

namespace briva::history {

// The folder a setting or the page's `dir` names. Empty or absent: the
// default folder. Absolute: its canonical form. Otherwise one folder name
// inside the default folder ("invalid export directory path" when it is not
// a plain name). The default folder is given as found (its error when none).
Result<std::filesystem::path> resolve_markdown_export_dir(const Result<std::filesystem::path>& default_dir,
                                                          std::optional<std::string_view> setting);

// Equal component by component, letter case counting.
bool same_export_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The name the file is written under: the last path component, without the
// characters Windows refuses and control characters, without outer dots,
// ending in ".md", at most 103 characters when longer than 120, and short
// enough in bytes that the longest sibling name built from it still fits
// the file system's 255-byte limit. Error: "empty markdown filename".
Result<std::string> sanitize_markdown_filename(std::string_view name);

// The meeting id of an exported file: its front matter's `id:` line, read
// from the first 2,048 bytes only. None when the file or the line is absent,
// or the name is not a regular file (which the target then avoids).
std::optional<std::string> read_markdown_front_matter_id(const std::filesystem::path& file);

// The file to write: `name` in `folder` when free or holding this meeting,
// else "stem_tag.md", "stem_tag_2.md" … "stem_tag_1000.md" by the same rule
// (the tag: the first 8 ASCII letters and digits of the id, or "copy").
// Error: "too many filename collisions for markdown export".
Result<std::filesystem::path> resolve_markdown_target(const std::filesystem::path& folder, std::string_view name,
                                                      std::string_view meeting_id);

// The one file step tests replace: a rename that reports its failure.
struct MarkdownFileSteps {
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
};
MarkdownFileSteps default_markdown_file_steps();

// Writes `content` to a new temporary sibling (never through an existing
// file or link) and renames it over `target`; when that rename fails the old
// file is moved to a backup sibling first and put back if the second rename
// fails too. No temporary or backup file is left on any path.
Status replace_markdown_file(const std::filesystem::path& target, std::string_view content,
                             const MarkdownFileSteps& steps = default_markdown_file_steps());

// The ids held by the folder's ".md" files, once each, in listing order;
// empty when the folder cannot be listed.
std::vector<std::string> list_markdown_meeting_ids(const std::filesystem::path& folder);

}  // namespace briva::history
