/*
 * Works out the config, data, documents and runtime folders from environment variables first and
 * the home folder second. Variables are read through one replaceable lookup, and an empty value
 * counts as unset. Config and data paths are only computed, while the runtime folder may be
 * created and is accepted only if it is private to the effective user. The documents folder is
 * optional, so finding none is not an error.
 */
#include "platform/linux/paths_xdg.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/env.hpp"
#include "logging/log.hpp"
#include "platform/linux/posix_error.hpp"
#include "platform/linux/private_dir.hpp"

namespace briva::platform {
namespace {

constexpr std::string_view kPathsXdgLogTarget = "briva_assistant_lib::platform::paths";

// The identifier is appended to a base folder as a single component, so a name that would add a
// level or step out of that folder is refused.
bool valid_identifier(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

// "$HOME/x" and "${HOME}/x" become <home>/x; anything else is returned as is.
std::string expand_home(std::string_view value, const std::filesystem::path& home) {
  for (std::string_view prefix : {std::string_view("${HOME}"), std::string_view("$HOME")}) {
    if (value.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = value.substr(prefix.size());
    if (!rest.empty() && rest.front() != '/') continue;  // "$HOMEY" is another variable
    return home.string() + std::string(rest);
  }
  return std::string(value);
}

// The value part of a shell assignment: a double-quoted string with
// backslash escapes, or a bare word.
std::string assignment_value(std::string_view text) {
  std::string out;
  if (!text.empty() && text.front() == '"') {
    for (std::size_t i = 1; i < text.size(); ++i) {
      char c = text[i];
      if (c == '"') break;
      // A backslash makes the next character literal, so a\"b inside the quotes gives a"b. A lone
      // backslash at the very end is kept, and a missing closing quote takes the rest of the text.
      if (c == '\\' && i + 1 < text.size()) c = text[++i];
      out.push_back(c);
    }
    return out;
  }
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '#') break;
    out.push_back(c);
  }
  return out;
}

bool same_dir(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto trimmed = [](const std::filesystem::path& p) {
    std::filesystem::path n = p.lexically_normal();
    // A path ending in a slash has an empty last component, so "/home/u/" is reduced to "/home/u"
    // before the comparison. This works on the text alone and resolves no symbolic links.
    return n.has_filename() ? n : n.parent_path();
  };
  return trimmed(a) == trimmed(b);
}

std::optional<std::filesystem::path> absolute_dir(std::string_view value, const std::filesystem::path& home) {
  std::filesystem::path dir = expand_home(value, home);
  // In user-dirs.dirs, a folder set to the home folder itself means it is disabled, so "$HOME/"
  // gives nothing, just as a relative path does.
  if (!dir.is_absolute() || same_dir(dir, home)) return std::nullopt;
  return dir;
}

std::optional<std::string> read_small_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Works byte by byte: "My App" becomes "my-app", and a letter that takes two bytes in UTF-8
// becomes two dashes.
std::string path_component_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-') {
      out.push_back(c);
    } else {
      out.push_back('-');
    }
  }
  if (out == "." || out == "..") out.assign(out.size(), '-');
  return out;
}

// A folder that already exists goes through the same checks as a new one, but its mode is never
// repaired: one found with 0755 is refused.
Status ensure_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // The umask may have taken bits away; put back exactly 0700.
    if (::chmod(dir.c_str(), 0700) != 0) return posix_error("chmod " + dir.string(), errno);
  } else if (errno != EEXIST) {
    return posix_error("mkdir " + dir.string(), errno);
  }
  struct stat st {};
  // lstat does not follow a link, so a link to a proper private folder is still seen as a link and
  // refused.
  if (::lstat(dir.c_str(), &st) != 0) return posix_error("lstat " + dir.string(), errno);
  if (S_ISLNK(st.st_mode)) return err(dir.string() + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return err(dir.string() + " is not a directory");
  if (st.st_uid != ::geteuid()) {
    return err(dir.string() + " is owned by uid " + std::to_string(st.st_uid) + ", not by us");
  }
  // The mask includes the setuid, setgid and sticky bits, so 01700 fails just as 0750 does.
  if ((st.st_mode & 07777) != 0700) {
    std::ostringstream mode;
    mode << std::oct << (st.st_mode & 07777);
    return err(dir.string() + " has mode 0" + mode.str() + ", expected 0700");
  }
  return {};
}

// With home /home/u, the line XDG_DOCUMENTS_DIR="$HOME/Docs" gives /home/u/Docs. A later
// assignment with an unusable value clears an earlier good one.
std::optional<std::filesystem::path> documents_dir_from_user_dirs(std::string_view file_text,
                                                                  const std::filesystem::path& home) {
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR";
  std::optional<std::filesystem::path> found;
  std::istringstream lines{std::string(file_text)};
  for (std::string line; std::getline(lines, line);) {
    std::string text = env::trim(line);
    if (text.rfind(kKey, 0) != 0) continue;  // comments and other keys
    std::string rest = env::trim(std::string_view(text).substr(kKey.size()));
    // A longer key that merely begins with kKey gets past the prefix test and is dropped here,
    // since no '=' follows directly.
    if (rest.empty() || rest.front() != '=') continue;
    // Later assignments win, as when the shell sources the file.
    found = absolute_dir(assignment_value(env::trim(std::string_view(rest).substr(1))), home);
  }
  return found;
}

PathsXdg::PathsXdg(PathsXdgOptions options) : options_(std::move(options)) {
  // env() calls this function without testing it, so an empty one must be replaced here.
  if (!options_.env) options_.env = [](std::string_view name) { return env::get(name); };
}

std::optional<std::string> PathsXdg::env(std::string_view name) const {
  auto value = options_.env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<std::filesystem::path> PathsXdg::home_dir() const {
  if (auto home = env("HOME"); home && std::filesystem::path(*home).is_absolute()) return std::filesystem::path(*home);
  long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no fixed limit, hence the 16384-byte default.
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  struct passwd entry {};
  struct passwd* result = nullptr;
  // A user without an entry is reported as success with a null result, so both have to be tested.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) {
    return std::nullopt;
  }
  if (result->pw_dir == nullptr || result->pw_dir[0] != '/') return std::nullopt;
  // pw_dir points into the local buffer, so it is copied into a path before returning.
  return std::filesystem::path(result->pw_dir);
}

Result<std::filesystem::path> PathsXdg::base_dir(std::string_view variable, std::string_view home_relative) const {
  // Relative values are invalid by the convention and are ignored.
  if (auto value = env(variable); value && std::filesystem::path(*value).is_absolute()) {
    return std::filesystem::path(*value);
  }
  auto home = home_dir();
  if (!home) return err("no home folder: $HOME is unset and the user has no passwd entry");
  return *home / home_relative;
}

// With the variable unset, home /home/u, ".config" and the identifier "app", the result is
// /home/u/.config/app. The folder need not exist.
Result<std::filesystem::path> PathsXdg::app_dir(std::string_view variable, std::string_view home_relative) const {
  if (!valid_identifier(options_.app_identifier)) {
    return err("invalid application identifier \"" + options_.app_identifier + "\"");
  }
  auto base = base_dir(variable, home_relative);
  if (!base) return base;
  return *base / options_.app_identifier;
}

Result<std::filesystem::path> PathsXdg::app_config_dir() const { return app_dir("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path> PathsXdg::app_data_dir() const { return app_dir("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> PathsXdg::documents_dir() const {
  auto home = home_dir();
  if (!home) return std::nullopt;
  if (auto value = env("XDG_DOCUMENTS_DIR")) {
    // A value that absolute_dir rejects does not end the search; it moves on to user-dirs.dirs and
    // then to an existing Documents folder.
    if (auto dir = absolute_dir(*value, *home)) return dir;
  }
  if (auto config = base_dir("XDG_CONFIG_HOME", ".config")) {
    if (auto text = read_small_file(*config / "user-dirs.dirs")) {
      if (auto dir = documents_dir_from_user_dirs(*text, *home)) return dir;
    }
  }
  std::error_code ec;
  std::filesystem::path fallback = *home / "Documents";
  // The error_code overload turns a failed lookup into false instead of an exception.
  if (std::filesystem::is_directory(fallback, ec)) return fallback;
  return std::nullopt;
}

// The uid keeps users who share one root apart: "My App" run by uid 1000 gets my-app-runtime-1000.
std::filesystem::path PathsXdg::fallback_runtime_dir() const {
  return options_.fallback_runtime_root /
         (path_component_name(options_.product_name) + "-runtime-" + std::to_string(::geteuid()));
}

// An unsuitable XDG_RUNTIME_DIR only causes a warning, but an unsuitable fallback is an error, as
// there is nothing left to try. The variable's folder is checked with stat, so a link to a private
// folder is accepted there, unlike in the fallback.
Result<std::filesystem::path> PathsXdg::runtime_dir() const {
  if (auto value = env("XDG_RUNTIME_DIR")) {
    std::filesystem::path dir(*value);
    struct stat st {};
    if (!dir.is_absolute()) {
      log::warn(kPathsXdgLogTarget, "paths: XDG_RUNTIME_DIR is not absolute, using a private fallback", {{"value", *value}});
    } else if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      log::warn(kPathsXdgLogTarget, "paths: XDG_RUNTIME_DIR is not a directory, using a private fallback", {{"value", *value}});
    } else if (st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
      log::warn(kPathsXdgLogTarget, "paths: XDG_RUNTIME_DIR is not private to us, using a private fallback",
                {{"value", *value}});
    } else {
      return dir;
    }
  }
  if (path_component_name(options_.product_name).empty()) return err("runtime folder: the product name is empty");
  std::filesystem::path fallback = fallback_runtime_dir();
  // The fallback's name is predictable and another user may have created it first, so it must pass
  // the ownership and mode checks before it is returned.
  if (auto status = ensure_private_dir(fallback); !status) {
    return err("runtime folder refused: " + status.error());
  }
  return fallback;
}

}  // namespace briva::platform
