#pragma once
// UTF-8 text helpers: validity, lossy decoding, Unicode white space and
// counting in Unicode scalar values (never bytes).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace briva::account {

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes);

// Leading and trailing Unicode White_Space removed. The input is valid UTF-8.
std::string trim_white_space(std::string_view text);

// The number of Unicode scalar values of valid UTF-8 text.
std::size_t scalar_count(std::string_view text);

// The first `count` scalar values of valid UTF-8 text.
std::string first_scalars(std::string_view text, std::size_t count);

// Consecutive chunks of at most `per_chunk` scalar values each; empty text
// gives no chunk.
std::vector<std::string> split_by_scalars(std::string_view text, std::size_t per_chunk);

}  // namespace briva::account
