#pragma once
#include <string>

namespace briva::app {

// A fatal stop during start-up: the message on standard error, exit status 101.
[[noreturn]] void fatal_stop(const std::string& message);

}  // namespace briva::app
