#pragma once
// Per-user folders on Linux, following the XDG base directory and user
// directory conventions.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/services.hpp"

namespace briva::platform {

// Reads one environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

struct PathsXdgOptions {
  std::string app_identifier;
  std::string product_name;
  EnvLookup env;                                  // empty: the process environment
  std::filesystem::path fallback_runtime_root = "/tmp";
};

class PathsXdg final : public Paths {
 public:
  explicit PathsXdg(PathsXdgOptions options);

  Result<std::filesystem::path> app_config_dir() const override;
  Result<std::filesystem::path> app_data_dir() const override;
  std::optional<std::filesystem::path> documents_dir() const override;
  std::optional<std::filesystem::path> home_dir() const override;
  Result<std::filesystem::path> runtime_dir() const override;

  // <fallback_runtime_root>/<product>-runtime-<uid>
  std::filesystem::path fallback_runtime_dir() const;

 private:
  std::optional<std::string> env(std::string_view name) const;
  // An XDG base variable when set to an absolute path, else $HOME/<home_relative>.
  Result<std::filesystem::path> base_dir(std::string_view variable, std::string_view home_relative) const;
  Result<std::filesystem::path> app_dir(std::string_view variable, std::string_view home_relative) const;

  PathsXdgOptions options_;
};

// The XDG_DOCUMENTS_DIR entry of a user-dirs.dirs text, with "$HOME"
// expanded; nullopt when absent, relative, or set to the home folder itself
// (which the convention uses to mean "disabled").
std::optional<std::filesystem::path> documents_dir_from_user_dirs(std::string_view file_text,
                                                                  const std::filesystem::path& home);

}  // namespace briva::platform
