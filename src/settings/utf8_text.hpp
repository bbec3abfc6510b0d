#pragma once
// Small UTF-8 text rules the settings checks share.
#include <string>
#include <string_view>

namespace briva::settings {

bool is_valid_utf8(std::string_view text);

// Invalid sequences become U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Without Unicode white space at both ends.
std::string_view trim_white_space(std::string_view text);

// U+0000 to U+001F or U+007F to U+009F anywhere in the text.
bool has_control_character(std::string_view text);

// The longest prefix of at most `max_bytes` that ends on a character boundary.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

}  // namespace briva::settings
