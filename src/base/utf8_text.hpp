#pragma once
// UTF-8 text helpers over one strict decoder: overlong forms, surrogates
// and code points beyond U+10FFFF are never valid. Validity, lossy
// decoding, Unicode white space and control characters, and counting in
// Unicode scalar values (never bytes).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace briva {

// The character at byte `pos`: its code point and length in bytes; nothing
// when the bytes there are not a valid UTF-8 sequence.
std::optional<std::pair<char32_t, std::size_t>> decode_utf8_at(std::string_view text, std::size_t pos);

// The White_Space property of the Unicode Character Database.
bool is_unicode_white_space(char32_t c);

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes);

// Invalid sequences become U+FFFD, one per byte that starts no valid one.
std::string to_valid_utf8(std::string_view bytes);

// Leading and trailing Unicode White_Space removed; bytes that are not
// valid UTF-8 count as text, not as white space.
std::string trim_white_space(std::string_view text);

// U+0000 to U+001F or U+007F to U+009F anywhere in the text.
bool has_control_character(std::string_view text);

// The longest prefix of at most `max_bytes` that ends on a character boundary.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

// The number of Unicode scalar values of valid UTF-8 text.
std::size_t scalar_count(std::string_view text);

// The first `count` scalar values of valid UTF-8 text.
std::string first_scalars(std::string_view text, std::size_t count);

// Consecutive chunks of at most `per_chunk` scalar values each; empty text
// gives no chunk.
std::vector<std::string> split_by_scalars(std::string_view text, std::size_t per_chunk);

}  // namespace briva
