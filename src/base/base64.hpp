#pragma once
// Base64 as RFC 4648 defines it. Decoding is strict: no padding where none
// belongs, no characters outside the alphabet, no stray trailing bits.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace briva {

// Standard alphabet with "=" padding.
std::string encode_base64_standard(std::string_view bytes);
// Strictly: the decoder's error for anything else (a symbol outside the
// alphabet, misplaced padding, stray bits).
Result<std::string> decode_base64_standard(std::string_view text);

// URL-safe alphabet without padding (section 5), as JWT segments use it.
std::string encode_base64url_no_pad(std::string_view bytes);
Result<std::string> decode_base64url_no_pad(std::string_view text);

}  // namespace briva
