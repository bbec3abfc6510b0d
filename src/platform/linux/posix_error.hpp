#pragma once
// Error texts for failed system calls.
#include <string>
#include <system_error>

#include "base/result.hpp"

namespace briva::platform {

inline std::string errno_text(int code) { return std::system_category().message(code); }

// "<what>: <reason>" for a call that failed with `code`.
inline Error posix_error(const std::string& what, int code) { return err(what + ": " + errno_text(code)); }

}  // namespace briva::platform
