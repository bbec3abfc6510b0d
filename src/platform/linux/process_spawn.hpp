#pragma once
// Starting child processes without a shell and without leaving zombies.
#include <sys/types.h>

#include <string>
#include <vector>

#include "base/result.hpp"

namespace briva::platform {

struct SpawnRequest {
  std::string program;            // a path, or a bare name looked up in $PATH when search_path
  std::vector<std::string> argv;  // argv[0] included; empty means {program}
  bool search_path = false;
  std::string purpose;            // names the child in logs, e.g. "opener"
};

// Starts the child with the inherited environment, default signal handling,
// an empty signal mask and no descriptors beyond stdin, stdout and stderr.
// A detached thread waits for it, so it never lingers as a zombie; the
// caller does not wait.
Result<pid_t> spawn_detached(const SpawnRequest& request);

}  // namespace briva::platform
