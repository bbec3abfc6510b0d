/*
 * Carries an export from a raw file name to a finished file: the name is sanitized, a target is
 * chosen that is free or already holds the same meeting, and the content is put there through a
 * temporary sibling. The front matter's id ties a file to its meeting, so both the choice of
 * target and the listing depend on reading it back. No state is kept between calls; the folder
 * itself is the only record.
 */
#include "history/markdown_files.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8_text.hpp"
#include "platform/durable_file.hpp"
#include "platform/services.hpp"
#include "settings/export_dir.hpp"

namespace briva::history {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFrontMatterBytes = 2048;
constexpr std::size_t kLongNameChars = 120;
// A stem of 117 characters plus ".md" makes 120 and stays whole; one of 118 exceeds the limit and
// is cut to 100.
constexpr std::size_t kCutStemChars = 100;
constexpr int kMaxNumberedCandidate = 1000;
// A name may hold 255 bytes. The longest sibling of a stem adds "_", the
// 8-character tag, "_1000", ".md", ".tmp." or ".bak.", a process id of at
// most 10 digits, "." and a nanosecond count of at most 20 digits.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kLongestSuffixBytes = 1 + 8 + 5 + 3 + 5 + 10 + 1 + 20;
constexpr std::size_t kMaxStemBytes = kMaxNameBytes - kLongestSuffixBytes;
// Fresh names for a temporary or backup file whose name is taken.
constexpr int kNameAttempts = 64;

bool is_refused_name_character(char32_t c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      // The test takes decoded characters, not bytes. The Cyrillic "р" is stored as D1 80, and a
      // test by byte would take its second half for a control character.
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

std::string without_refused_characters(std::string_view text) {
  std::string kept;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto decoded = decode_utf8_at(text, pos);
    if (!decoded) break;  // the text was checked to be UTF-8
    if (!is_refused_name_character(decoded->first)) kept.append(text.substr(pos, decoded->second));
    pos += decoded->second;
  }
  return kept;
}

std::string_view strip_leading_dots(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  return text;
}

std::string_view strip_trailing_dots(std::string_view text) {
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

bool ends_with_md(std::string_view text) {
  if (text.size() < 3) return false;
  auto tail = text.substr(text.size() - 3);
  return tail[0] == '.' && (tail[1] == 'm' || tail[1] == 'M') && (tail[2] == 'd' || tail[2] == 'D');
}

std::string meeting_tag(std::string_view meeting_id) {
  std::string tag;
  for (char c : meeting_id) {
    // Ids that share their first eight letters and digits share a tag; the numbered names keep
    // their files apart.
    if (tag.size() == 8) break;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) tag.push_back(c);
  }
  return tag.empty() ? "copy" : tag;
}

bool name_taken(const fs::path& path) {
  std::error_code ec;
  // The link itself is examined, not what it points to, so a dangling link counts as taken. A path
  // that cannot be examined for another reason counts as taken too, rather than being treated as
  // free.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found || (ec && ec != std::errc::no_such_file_or_directory);
}

// Free, or holding this meeting's own earlier export.
bool usable_for(const fs::path& candidate, std::string_view meeting_id) {
  if (!name_taken(candidate)) return true;
  auto id = read_markdown_front_matter_id(candidate);
  // A taken file without a readable id is treated as someone else's and is not overwritten.
  return id && *id == meeting_id;
}

std::uint64_t now_nanoseconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number when made
  // unsigned.
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

fs::path sibling(const fs::path& target, std::string_view kind, std::uint32_t pid, std::uint64_t ns) {
  // The sibling lies in the target's own folder, so the rename stays within one directory. Its
  // name ends in digits, so the listing's ".md" test passes over it.
  return fs::path(target).concat(fmt::format(".{}.{}.{}", kind, pid, ns));
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// A double-quoted value is decoded as JSON, so escapes inside it are resolved; a value in single
// quotes or without quotes is taken literally after trimming.
std::optional<std::string> id_from_value(std::string_view value) {
  if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
    try {
      auto decoded = nlohmann::json::parse(value);
      if (decoded.is_string() && !decoded.get_ref<const std::string&>().empty()) return decoded.get<std::string>();
    } catch (const nlohmann::json::exception&) {
      // Not a JSON string: read it as a plain value below.
    }
  }
  while (!value.empty() && value.front() == '\'') value.remove_prefix(1);
  while (!value.empty() && value.back() == '\'') value.remove_suffix(1);
  auto plain = trim_white_space(value);
  if (plain.empty()) return std::nullopt;
  return plain;
}

}  // namespace

Result<fs::path> resolve_markdown_export_dir(const Result<fs::path>& default_dir, std::optional<std::string_view> setting) {
  const auto trimmed = trim_white_space(setting.value_or(""));
  // Evaluated only when needed: an absolute setting returns before this runs and so works even
  // when the default folder is an error.
  auto base = [&]() -> Result<fs::path> {
    if (!default_dir) return Error{default_dir.error()};
    auto normalized = settings::normalize_absolute_dir(default_dir->string());
    // A default folder that cannot be normalised is used as it was given.
    return normalized ? *normalized : *default_dir;
  };
  if (trimmed.empty()) return base();
  if (trimmed.front() == '/') return settings::normalize_absolute_dir(trimmed);
  if (!settings::is_plain_export_folder_name(trimmed)) return err("invalid export directory path");
  auto folder = base();
  if (!folder) return folder;
  return *folder / trimmed;
}

bool same_export_folder(const fs::path& a, const fs::path& b) {
  auto parts = [](const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path)
      if (!part.empty()) out.push_back(part.string());
    return out;
  };
  return parts(a) == parts(b);
}

// Traced for "C:\notes\Plan: Q1.md.": the last component is "Plan: Q1.md.", dropping the colon
// gives "Plan Q1.md.", the outer dot goes, the extension is split off, and "Plan Q1.md" is
// returned.
Result<std::string> sanitize_markdown_filename(std::string_view name) {
  auto text = trim_white_space(name);
  // The path is cut off before slashes are removed as refused characters; otherwise "a/b.md" would
  // become "ab.md".
  if (auto slash = text.find_last_of("/\\"); slash != std::string::npos) text.erase(0, slash + 1);
  // Text that is not UTF-8 is emptied and so ends in the same error as an empty name.
  if (!is_valid_utf8(text)) text.clear();
  text = without_refused_characters(trim_white_space(text));
  // Only trailing dots go before the extension is found, so "...md" is an
  // extension without a name rather than the name "md".
  if (strip_leading_dots(strip_trailing_dots(text)).empty()) return err("empty markdown filename");
  std::string_view kept = strip_trailing_dots(text);
  std::string_view stem = kept;
  // "Plan..md" and "Plan.MD" both become "Plan.md", and a name without the extension gains it.
  if (ends_with_md(kept)) stem = strip_trailing_dots(kept.substr(0, kept.size() - 3));
  std::string cut(strip_leading_dots(stem));
  if (cut.empty()) return err("empty markdown filename");
  if (scalar_count(cut) + 3 > kLongNameChars) cut = first_scalars(cut, kCutStemChars);
  cut = std::string(cut_at_char_boundary(cut, kMaxStemBytes));
  return cut + ".md";
}

std::optional<std::string> read_markdown_front_matter_id(const fs::path& file) {
  // Anything but a regular file (a named pipe would wait for a writer
  // forever) holds no export.
  auto head = platform::read_regular_file_head(file, kFrontMatterBytes);
  if (!head) return std::nullopt;
  // The byte limit may cut a character in half, which the lossy conversion tolerates.
  std::string text = utf8_lossy(*head);
  // Windows line ends are reduced to "\n" first, since both markers below are matched with it.
  for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
  if (!text.starts_with("---\n")) return std::nullopt;
  // The search starts at the newline that ends the opening marker, so "---\n---" is recognised as
  // empty front matter. The end is then 3, and the length below is set to 0 instead of wrapping
  // around. A closing marker beyond the bytes read means no id.
  const auto end = text.find("\n---", 3);
  if (end == std::string::npos) return std::nullopt;
  std::string_view front(text.data() + 4, end >= 4 ? end - 4 : 0);
  while (!front.empty()) {
    const auto newline = front.find('\n');
    std::string_view line = front.substr(0, newline);
    front = newline == std::string_view::npos ? std::string_view() : front.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto trimmed = trim_white_space(line);
    if (!trimmed.starts_with("id:")) continue;
    const auto value = trim_white_space(std::string_view(trimmed).substr(3));
    // An "id:" line without a value does not end the search; a later one may still supply the id.
    if (auto id = id_from_value(value)) return id;
  }
  return std::nullopt;
}

Result<fs::path> resolve_markdown_target(const fs::path& folder, std::string_view name, std::string_view meeting_id) {
  const auto id = trim_white_space(meeting_id);
  const auto first = folder / std::string(name);
  // Exporting the same meeting again under the same name finds its own file here and replaces it,
  // so no numbered copies pile up.
  if (usable_for(first, id)) return first;
  const std::string stem = ends_with_md(name) ? std::string(name.substr(0, name.size() - 3)) : std::string(name);
  const auto tag = meeting_tag(id);
  if (auto tagged = folder / fmt::format("{}_{}.md", stem, tag); usable_for(tagged, id)) return tagged;
  // Numbers start at 2 because the tagged name without a number is the first candidate of its
  // kind.
  for (int n = 2; n <= kMaxNumberedCandidate; ++n)
    if (auto numbered = folder / fmt::format("{}_{}_{}.md", stem, tag, n); usable_for(numbered, id)) return numbered;
  return err("too many filename collisions for markdown export");
}

MarkdownFileSteps default_markdown_file_steps() {
  return {[](const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    // An empty error code means success, so callers read a false value as done.
    return ec;
  }};
}

Status replace_markdown_file(const fs::path& target, std::string_view content, const MarkdownFileSteps& steps) {
  using Step = platform::NewFileFailure::Step;
  const auto pid = platform::current_process_id();
  auto ns = now_nanoseconds();

  // A clash takes the next number rather than writing through what is there.
  fs::path temporary;
  for (int attempt = 0;; ++attempt, ++ns) {
    temporary = sibling(target, "md.tmp", pid, ns);
    auto failed = platform::write_new_file_durably(temporary, content);
    if (!failed) break;
    // Only a name that already exists is worth another try; a full disk or a denied folder would
    // fail again. At most 64 names are tried, each one nanosecond count higher.
    if (failed->exists && attempt + 1 < kNameAttempts) continue;
    switch (failed->step) {
      case Step::Create: return err("create markdown tmp: " + failed->text);
      case Step::Write: return err("write markdown tmp: " + failed->text);
      case Step::Sync: return err("sync markdown tmp: " + failed->text);
    }
  }

  // The content is complete under its temporary name before this step, so the target name is not
  // given to a half-written file.
  auto renamed = steps.rename(temporary, target);
  if (!renamed) return {};
  // With nothing at the target, an old file cannot be the obstacle and a backup would not help.
  if (!name_taken(target)) {
    remove_quietly(temporary);
    return err("rename markdown file: " + renamed.message());
  }
  fs::path backup = sibling(target, "md.bak", pid, ns);
  for (int attempt = 0; name_taken(backup) && attempt < kNameAttempts; ++attempt) backup = sibling(target, "md.bak", pid, ++ns);
  // If the old file cannot be moved, it is still at its place and only the new content is dropped.
  if (auto moved = steps.rename(target, backup)) {
    remove_quietly(temporary);
    return err("backup markdown file before replace: " + moved.message());
  }
  // The old file now waits under the backup name; it is removed only after the new one has taken
  // the target.
  renamed = steps.rename(temporary, target);
  if (!renamed) {
    remove_quietly(backup);
    return {};
  }
  (void)steps.rename(backup, target);
  remove_quietly(temporary);
  // Reports why the second rename failed, whatever became of the attempt to put the old file back.
  return err("rename markdown file: " + renamed.message());
}

std::vector<std::string> list_markdown_meeting_ids(const fs::path& folder) {
  std::vector<std::string> ids;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return ids;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing that breaks off midway keeps the ids found so far.
    if (ec) break;
    std::error_code type_ec;
    // One entry whose type cannot be read is skipped without ending the listing.
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    if (!ends_with_md(it->path().filename().string())) continue;
    auto id = read_markdown_front_matter_id(it->path());
    if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(std::move(*id));
  }
  return ids;
}

}  // namespace briva::history
