#pragma once
#include <string_view>

namespace briva::account {

// 36 bytes, "-" at positions 8, 13, 18 and 23, a hexadecimal digit (either
// case) everywhere else.
bool is_canonical_uuid(std::string_view text);

}  // namespace briva::account
