/*
 * Checks, decodes, repairs and cuts text by UTF-8 character instead of by byte. sequence_length is
 * the base: it judges the bytes at one position, and nearly all the other functions walk the text
 * by the lengths it gives. Invalid bytes do not stop most walks: they are replaced, skipped or
 * counted as a unit, and each step moves at least one byte, so the walks end.
 */
#include "base/utf8_text.hpp"

#include <cstdint>

namespace briva {

namespace {

// Length of the valid sequence starting at `i`, or 0 with `invalid_len` set
// to the length of the maximal invalid subpart (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& invalid_len) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Reads without a bounds check, so `i` must be below the size; callers test that first.
  const unsigned char b0 = byte(i);
  invalid_len = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  // Only the first continuation byte has a narrower range. The raised lows after E0 and F0 shut
  // out overlong forms, and the lowered high after F4 stops at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      // The text ends inside the sequence: the k bytes seen so far were fine and form one invalid
      // unit.
      invalid_len = k;
      return 0;
    }
    const unsigned char b = byte(i + k);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      invalid_len = k;
      return 0;
    }
  }
  return need + 1;
}

// Needs a length that sequence_length accepted, as nothing is checked here. E2 82 AC gives 0x2000
// | 0x80 | 0x2C = U+20AC.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// An invalid subpart counts as one character, and the result is at least 1, so loops adding it
// always advance.
std::size_t valid_length(std::string_view s, std::size_t i) {
  std::size_t invalid = 0;
  const std::size_t len = sequence_length(s, i, invalid);
  return len == 0 ? invalid : len;
}

// White space at `i`; `len` receives the length of what was looked at.
bool white_space_at(std::string_view s, std::size_t i, std::size_t& len) {
  std::size_t invalid = 0;
  len = sequence_length(s, i, invalid);
  if (len == 0) {
    len = invalid;
    return false;
  }
  return is_unicode_white_space(decode_at(s, i, len));
}

}  // namespace

// `pos` must lie inside the text. The pair holds the character and its length in bytes.
std::optional<std::pair<char32_t, std::size_t>> decode_utf8_at(std::string_view text, std::size_t pos) {
  std::size_t invalid = 0;
  const std::size_t len = sequence_length(text, pos, invalid);
  if (len == 0) return std::nullopt;
  return std::pair<char32_t, std::size_t>{static_cast<char32_t>(decode_at(text, pos, len)), len};
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t invalid = 0;
    const std::size_t len = sequence_length(bytes, i, invalid);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// One U+FFFD stands for each maximal invalid subpart: E2 82 41 becomes one replacement and "A".
// The output can outgrow the reserved size, since a single bad byte turns into three.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t invalid = 0;
    const std::size_t len = sequence_length(bytes, i, invalid);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += invalid;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

// Replaces byte by byte, unlike utf8_lossy: E2 82 41 gives two replacements and "A".
std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (auto c = decode_utf8_at(bytes, pos)) {
      out.append(bytes.substr(pos, c->second));
      pos += c->second;
    } else {
      out.append("\xEF\xBF\xBD");
      ++pos;
    }
  }
  return out;
}

bool has_control_character(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    auto c = decode_utf8_at(text, pos);
    if (!c) {
      // Invalid bytes are passed over, so a lone 85 is no control character while C2 85, the
      // encoded U+0085, is.
      ++pos;
      continue;
    }
    if (c->first < 0x20 || (c->first >= 0x7F && c->first <= 0x9F)) return true;
    pos += c->second;
  }
  return false;
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // The text is longer than the limit here, so text[cut] exists. Stepping back over continuation
  // bytes lands on the start of a character, which is then left out whole: E2 82 AC cut at 2 gives
  // an empty view.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t len = 0;
  while (begin < text.size() && white_space_at(text, begin, len)) begin += len;
  // Walks forward and remembers the end of the last character that is not white space, so inner
  // spaces stay: " a b " keeps bytes 1 to 3. With white space alone, end stays at begin and the
  // result is empty.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size(); i += len)
    if (!white_space_at(text, i, len)) end = i + len;
  return std::string(text.substr(begin, end - begin));
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += valid_length(text, i)) ++count;
  return count;
}

std::string first_scalars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) i += valid_length(text, i);
  return std::string(text.substr(0, i));
}

// `per_chunk` must be at least 1, since only the inner loop moves forward. "abcde" by 2 gives
// "ab", "cd", "e"; empty text gives no chunks.
std::vector<std::string> split_by_scalars(std::string_view text, std::size_t per_chunk) {
  std::vector<std::string> chunks;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t i = start;
    for (std::size_t n = 0; n < per_chunk && i < text.size(); ++n) i += valid_length(text, i);
    chunks.emplace_back(text.substr(start, i - start));
    start = i;
  }
  return chunks;
}

}  // namespace briva
