#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace briva::platform {

// Linux keeps 15 bytes of a thread's name (16 with the terminating NUL).
inline constexpr std::size_t kOsThreadNameMax = 15;

// The longest prefix of `logical_name` that fits the OS limit without
// splitting a UTF-8 character; stops at an embedded NUL.
std::string os_thread_name(std::string_view logical_name);

}  // namespace briva::platform
