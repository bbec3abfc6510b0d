/*
 * Ends the process with std::_Exit, which flushes no streams and runs no destructors, hence the
 * explicit flushes.
 */
#include "app/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace briva::app {

void fatal_stop(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace briva::app
