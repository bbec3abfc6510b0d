#pragma once

#include <cstdio>
#include <string>

namespace briva::testing {

// What a shell command prints on its standard output (empty when it cannot
// start).
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe)) out += chunk;
    ::pclose(pipe);
  }
  return out;
}

}  // namespace briva::testing
