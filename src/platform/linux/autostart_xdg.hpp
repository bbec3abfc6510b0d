#pragma once
// Autostart through an XDG autostart entry: <config home>/autostart/<name>.desktop.
#include <filesystem>
#include <string>

#include "platform/services.hpp"

namespace briva::platform {

class AutostartXdg final : public Autostart {
 public:
  // `autostart_dir` is usually $XDG_CONFIG_HOME/autostart; `executable` the program to start.
  AutostartXdg(std::filesystem::path autostart_dir, std::string entry_name, std::filesystem::path executable);
  Result<bool> is_enabled() const override;
  Status enable() override;
  Status disable() override;
  std::filesystem::path entry_path() const;

 private:
  std::filesystem::path dir_;
  std::string name_;
  std::filesystem::path executable_;
};

// The Exec value for a path: quoted, with the characters the desktop-entry
// format reserves escaped.
std::string desktop_exec_quote(const std::string& path);

}  // namespace briva::platform
