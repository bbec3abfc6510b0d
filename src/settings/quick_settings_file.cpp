/*
 * Finds, reads and writes the settings file. Reading keeps three outcomes apart: an error, no
 * file, and text. The loader folds the first two into an empty result with a log line, so its
 * caller can fall back, while the patch command uses the reader directly and treats an error as
 * fatal. Writing adjusts a copy of the record, serialises it and replaces the file through a
 * temporary one. No function here takes the settings lock, so a caller that reads, changes and
 * writes must hold it throughout.
 */
#include "settings/quick_settings_file.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>

#include "base/utf8_text.hpp"
#include "logging/log.hpp"
#include "platform/durable_file.hpp"
#include "settings/export_dir.hpp"

namespace briva::settings {

namespace {

constexpr std::string_view kQuickSettingsFileTarget = "briva_assistant_lib::quick_settings";
constexpr std::string_view kReadFailed = "настройки не прочитались: ";
constexpr std::string_view kUnsupportedLanguages = "языки транскрипта содержат неподдерживаемое значение";

std::string system_text(int code) { return std::generic_category().message(code); }

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return err(system_text(errno));
  std::string content;
  char buffer[16384];
  while (true) {
    const std::size_t read = std::fread(buffer, 1, sizeof buffer, file);
    content.append(buffer, read);
    // A short read means end of file or failure, and ferror below tells which. A file of exactly
    // 16384 bytes takes a second read that returns 0.
    if (read < sizeof buffer) break;
  }
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may change errno.
  const int code = errno;
  std::fclose(file);
  if (failed) return err(system_text(code));
  return content;
}

}  // namespace

// Creates the directory as a side effect, for reads as well as writes, so a failure to create it
// also fails a read.
Result<std::filesystem::path> quick_settings_path(const shell::App& app) {
  auto dir = app.services().paths->app_config_dir();
  if (!dir) return err("app_config_dir: " + dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return err("mkdir app_config_dir: " + ec.message());
  return *dir / "quick_settings.json";
}

std::filesystem::path quick_settings_temporary_path(const std::filesystem::path& file) {
  auto temporary = file;
  // Gives quick_settings.json.tmp in the same directory as the target. The name is fixed, so two
  // writes must not overlap.
  temporary.replace_extension("json.tmp");
  return temporary;
}

Result<std::optional<std::string>> read_quick_settings_file(const std::filesystem::path& path) {
  std::error_code ec;
  // The type is tested before the error code because a missing file may set that code as well.
  // Links are followed, so a link to a missing target counts as absent. An empty file is text, not
  // absence.
  const auto status = std::filesystem::status(path, ec);
  // Only "not found" means absent; every other failure is reported.
  if (status.type() == std::filesystem::file_type::not_found) return std::optional<std::string>();
  if (ec) return err(std::string(kReadFailed) + ec.message());
  // Tested up front because on POSIX systems a directory can be opened for reading and fails only
  // at the read.
  if (status.type() == std::filesystem::file_type::directory)
    return err(std::string(kReadFailed) + std::make_error_code(std::errc::is_a_directory).message());
  auto content = read_whole_file(path);
  if (!content) return err(std::string(kReadFailed) + content.error());
  if (!is_valid_utf8(*content)) return err(std::string(kReadFailed) + "stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(*content));
}

void note_no_persisted_file(const std::filesystem::path& path) {
  static std::mutex mutex;
  static std::set<std::filesystem::path> noted;
  {
    std::lock_guard lock(mutex);
    // The set lasts as long as the process, so each path is logged once however often loading is
    // tried. The lock is released before logging.
    if (!noted.insert(path).second) return;
  }
  log::info(kQuickSettingsFileTarget, "quick_settings: no persisted file — first run / pre-260521");
}

std::optional<QuickSettings> load_quick_settings(const shell::App& app) {
  auto path = quick_settings_path(app);
  if (!path) {
    log::warn(kQuickSettingsFileTarget, "quick_settings: path resolve failed", {{"error", path.error()}});
    return std::nullopt;
  }
  std::error_code ec;
  if (!std::filesystem::exists(*path, ec) || ec) {
    note_no_persisted_file(*path);
    return std::nullopt;
  }
  auto text = read_quick_settings_file(*path);
  // The file existed a moment ago, so an empty result without an error means it disappeared
  // between the two calls.
  if (!text || !*text) {
    log::warn(kQuickSettingsFileTarget, "quick_settings: read failed — falling back to migration",
              {{"path", path->string()}, {"error", text ? std::string("file vanished") : text.error()}});
    return std::nullopt;
  }
  auto parsed = parse_quick_settings(**text);
  if (!parsed) {
    log::warn(kQuickSettingsFileTarget, "quick_settings: parse failed — falling back to migration", {{"path", path->string()}, {"error", parsed.error()}});
    return std::nullopt;
  }
  // Parsing has already normalised the record; a second pass changes nothing.
  auto settings = normalize_quick_settings(std::move(*parsed));
  // Names and the mode text are logged only as flags and a length, which keeps the user's own
  // words out of the log.
  log::info(kQuickSettingsFileTarget, "quick_settings: loaded",
            {{"smart", settings.smart},
             {"screenshots", settings.screenshots},
             {"mic_set", !settings.mic_name.empty()},
             {"loopback_set", !settings.loopback_name.empty()},
             {"user_mode_len", static_cast<std::uint64_t>(settings.user_mode.size())}});
  return settings;
}

Result<QuickSettings> persist_quick_settings(const shell::App& app, const QuickSettings& settings) {
  // Checked before the path is resolved, so a bad list causes no directory to be created and no
  // write.
  if (!is_supported_stt_language_list(settings.stt_language_hints)) return err(std::string(kUnsupportedLanguages));
  auto path = quick_settings_path(app);
  if (!path) {
    log::warn(kQuickSettingsFileTarget, "quick_settings: save path resolve failed", {{"error", path.error()}});
    return Error{path.error()};
  }
  // The changes below go into a copy, which is also what is returned. Callers should go on with
  // that result, since it can differ from what they passed in.
  QuickSettings copy = settings;
  if (copy.user_mode.size() > USER_MODE_MAX_BYTES) {
    log::warn(kQuickSettingsFileTarget, "quick_settings: user_mode truncated to max length",
              {{"len", static_cast<std::uint64_t>(copy.user_mode.size())}, {"max", static_cast<std::uint64_t>(USER_MODE_MAX_BYTES)}});
    // The cut falls between characters. Half of a two-byte Cyrillic letter at the end would be
    // invalid UTF-8, and the strict serialisation below would refuse the record.
    copy.user_mode = std::string(cut_at_char_boundary(copy.user_mode, USER_MODE_MAX_BYTES));
  }
  copy.markdown_export_dir = path_display_string(copy.markdown_export_dir);
  auto text = serialize_quick_settings_pretty(copy);
  if (!text) {
    log::warn(kQuickSettingsFileTarget, "quick_settings: serialize failed", {{"error", text.error()}});
    return err("serialize: " + text.error());
  }
  if (auto written = platform::replace_file_atomically(*path, quick_settings_temporary_path(*path), *text); !written)
    return err("settings atomic write failed: " + written.error());
  return copy;
}

}  // namespace briva::settings
