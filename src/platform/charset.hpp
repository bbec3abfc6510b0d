#pragma once
// Text in another character set turned into UTF-8 by the system's converter.
#include <optional>
#include <string>
#include <string_view>

namespace briva::platform {

// Bytes the converter cannot read, and a sequence cut off at the end, become
// U+FFFD. Nothing when the system knows no such character set.
std::optional<std::string> convert_to_utf8(std::string_view bytes, const std::string& charset);

}  // namespace briva::platform
