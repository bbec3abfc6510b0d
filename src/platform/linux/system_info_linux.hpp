#pragma once
#include <string>
#include <string_view>

namespace briva::platform {

// The architecture name the back end reports for a uname machine string:
// "x64", "arm64", "x86", or the machine string itself.
std::string arch_name(std::string_view machine);

}  // namespace briva::platform
