#pragma once
// Starting child processes without a shell and without leaving zombies.
#include <sys/types.h>

#include <chrono>
#include <optional>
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

// How a child ended: its exit code, or the signal that killed it.
struct ChildEnd {
  int exit_code = 0;
  int signal = 0;  // non-zero: killed by this signal
};

// Starts the child as spawn_detached does and waits at most `bound` for it
// to end. None when it still runs then (it is reaped in the background).
Result<std::optional<ChildEnd>> spawn_and_wait(const SpawnRequest& request, std::chrono::milliseconds bound);

// A child's standard output, read until it closes, and how it ended.
struct CapturedChild {
  ChildEnd end;
  std::string output;      // at most the bound given
  bool truncated = false;  // the child wrote more than that
};

// Starts the child as spawn_detached does with its standard output on a
// pipe, reads that to its end (keeping at most `max_output_bytes`) and
// waits, without a time limit, for the child to end.
Result<CapturedChild> spawn_and_capture(const SpawnRequest& request, std::size_t max_output_bytes);

}  // namespace briva::platform
