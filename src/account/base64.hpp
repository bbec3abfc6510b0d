#pragma once
// Base64 as RFC 4648 defines it. Decoding is strict: no padding where none
// belongs, no characters outside the alphabet, no stray trailing bits.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace briva::account {

// Standard alphabet with "=" padding.
std::string encode_base64_standard(std::string_view bytes);

// URL-safe alphabet without padding (section 5), as JWT segments use it.
std::string encode_base64url_no_pad(std::string_view bytes);
Result<std::string> decode_base64url_no_pad(std::string_view text);

}  // namespace briva::account
