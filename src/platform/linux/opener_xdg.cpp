#include "platform/linux/opener_xdg.hpp"

#include "logging/log.hpp"
#include "platform/linux/process_spawn.hpp"

namespace briva::platform {
namespace {
constexpr std::string_view kLogTarget = "briva_assistant_lib::platform::opener";
}  // namespace

OpenerXdg::OpenerXdg(std::string program, std::function<void(const std::string&)> override)
    : program_(std::move(program)), override_(std::move(override)) {}

Status OpenerXdg::open(const std::string& url_or_path) {
  // The text itself stays out of errors and logs: window URLs carry tokens.
  if (url_or_path.empty()) return err("open: nothing to open");
  // The opener would read it as one of its own options.
  if (url_or_path.front() == '-') return err("open: refusing a text that starts with '-'");
  if (url_or_path.find('\0') != std::string::npos) return err("open: the text contains a NUL byte");
  if (override_) {
    override_(url_or_path);
    return {};
  }
  auto pid = spawn_detached({program_, {program_, url_or_path}, true, "opener"});
  if (!pid) {
    log::warn(kLogTarget, "opener: could not start the opener",
              {{"program", program_}, {"error", log::ErrorText{pid.error()}}});
    return err(pid.error());
  }
  return {};
}

}  // namespace briva::platform
