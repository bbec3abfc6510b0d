/*
 * Identifies the running system: OS name, CPU architecture and whether standard output is a
 * terminal. The machine string from uname goes through arch_name, which folds its spellings
 * together, so "i386" to "i686" all become "x86".
 */
#include "platform/linux/system_info_linux.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include "platform/services.hpp"

namespace briva::platform {

std::string arch_name(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64") return "x64";
  if (machine == "aarch64" || machine == "arm64") return "arm64";
  // i386, i486, i586, i686
  if (machine.size() == 4 && machine.front() == 'i' && machine.substr(2) == "86" && machine[1] >= '3' &&
      machine[1] <= '6') {
    return "x86";
  }
  return std::string(machine);
}

SystemInfo system_info() {
  SystemInfo info;
  info.os = "linux";
  struct utsname name {};
  // "unknown" means uname itself failed; an unlisted machine such as "riscv64" comes through under
  // its own name.
  info.arch = ::uname(&name) == 0 ? arch_name(name.machine) : "unknown";
  return info;
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace briva::platform
