#include "platform/linux/autostart_xdg.hpp"

#include <fstream>
#include <system_error>

namespace briva::platform {

AutostartXdg::AutostartXdg(std::filesystem::path autostart_dir, std::string entry_name, std::filesystem::path executable)
    : dir_(std::move(autostart_dir)), name_(std::move(entry_name)), executable_(std::move(executable)) {}

std::filesystem::path AutostartXdg::entry_path() const { return dir_ / (name_ + ".desktop"); }

std::string desktop_exec_quote(const std::string& path) {
  // Two layers: the Exec rule escapes " ` $ \ with a backslash inside the
  // quotes, then the string-value rule writes every backslash as two and
  // control characters as \n, \r, \t. A literal % is written %%.
  std::string quoted = "\"";
  for (char c : path) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        quoted += "\\\\";
        quoted.push_back(c);
        break;
      case '\\':
        quoted += "\\\\\\\\";
        break;
      case '%':
        quoted += "%%";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        quoted.push_back(c);
    }
  }
  return quoted + "\"";
}

Result<bool> AutostartXdg::is_enabled() const {
  std::error_code ec;
  const bool exists = std::filesystem::exists(entry_path(), ec);
  if (ec) return err("autostart: " + ec.message());
  if (!exists) return false;
  // A desktop may switch an entry off with Hidden=true instead of deleting it.
  std::ifstream in(entry_path());
  if (!in) return err("autostart: could not read the entry");
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true") return false;
  }
  return true;
}

Status AutostartXdg::enable() {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return err("autostart: " + ec.message());
  const auto tmp = entry_path().string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nName=" << name_ << "\nExec=" << desktop_exec_quote(executable_.string())
        << "\nX-GNOME-Autostart-enabled=true\nTerminal=false\n";
    out.flush();
    if (!out) return err("autostart: could not write the entry");
  }
  std::filesystem::rename(tmp, entry_path(), ec);
  if (ec) return err("autostart: " + ec.message());
  return {};
}

Status AutostartXdg::disable() {
  std::error_code ec;
  std::filesystem::remove(entry_path(), ec);
  if (ec) return err("autostart: " + ec.message());
  return {};
}

}  // namespace briva::platform
