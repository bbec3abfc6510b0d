/*
 * Hands a URL or path to an external opener program and turns the way that process ended into a
 * Status. The text is checked first, then goes either to the override or to a child process that
 * is waited for only for a limited time.
 */
#include "platform/linux/opener_xdg.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/linux/process_spawn.hpp"

namespace briva::platform {
namespace {
constexpr std::string_view kOpenerXdgLogTarget = "briva_assistant_lib::platform::opener";
}  // namespace

OpenerXdg::OpenerXdg(std::string program, std::function<void(const std::string&)> override, std::chrono::milliseconds wait)
    : program_(std::move(program)), override_(std::move(override)), wait_(wait) {}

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
  auto ended = spawn_and_wait({program_, {program_, url_or_path}, true, "opener"}, wait_);
  if (!ended) {
    log::warn(kOpenerXdgLogTarget, "opener: could not start the opener",
              {{"program", program_}, {"error", log::ErrorText{ended.error()}}});
    return err(ended.error());
  }
  // No end state means the opener was still running when the wait ran out, which counts as opened.
  if (!*ended) return {};
  // The signal is tested before the exit code, because a killed process has no exit status of its
  // own.
  if ((*ended)->signal != 0) return err(fmt::format("{} was killed by signal {}", program_, (*ended)->signal));
  if ((*ended)->exit_code != 0) return err(fmt::format("{} exited with status {}", program_, (*ended)->exit_code));
  return {};
}

}  // namespace briva::platform
