/*
 * Checks, repairs, trims and cuts UTF-8 text by whole characters. Most functions walk forward with
 * `decode`, which either yields a code point with its length or reports a malformed byte, and each
 * caller decides what a malformed byte means to it. `cut_at_char_boundary` looks only at the bytes
 * around the cut and does not validate the text.
 */
#include "settings/utf8_text.hpp"

#include <optional>
#include <utility>

namespace briva::settings {

namespace {

// One character at `pos`: code point and length; nullopt when malformed
// (bad lead or continuation, overlong form, surrogate, beyond U+10FFFF).
std::optional<std::pair<char32_t, std::size_t>> decode(std::string_view text, std::size_t pos) {
  // Plain `char` may be signed; without the cast, bytes from 0x80 up could turn into negative
  // numbers.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return std::pair<char32_t, std::size_t>{lead, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  // The smallest code point that needs this length. C0 80 decodes to 0, which is below 0x80, and
  // is refused as overlong.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  // Comes before the continuation bytes are read, so a character cut off by the end of the text is
  // malformed rather than read past the end.
  if (pos + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair<char32_t, std::size_t>{cp, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    auto c = decode(text, pos);
    if (!c) return false;
    pos += c->second;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (auto c = decode(bytes, pos)) {
      out.append(bytes.substr(pos, c->second));
      pos += c->second;
    } else {
      out.append("\xEF\xBF\xBD");
      // Only one byte is skipped, so a truncated E2 82 gives two replacement characters.
      ++pos;
    }
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto c = decode(text, begin);
    if (!c || !is_white_space(c->first)) break;
    begin += c->second;
  }
  std::size_t end = begin;
  std::size_t kept_end = begin;  // end of the last character that is not white space
  while (end < text.size()) {
    auto c = decode(text, end);
    const std::size_t length = c ? c->second : 1;
    end += length;
    // A malformed byte counts as text and is kept, so trimming stops at it from both sides.
    if (!c || !is_white_space(c->first)) kept_end = end;
  }
  return text.substr(begin, kept_end - begin);
}

bool has_control_character(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    auto c = decode(text, pos);
    if (!c) {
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
  // `text[cut]` is the first byte dropped; a continuation byte there means the cut splits a
  // character. For 61 C3 A9 and a limit of 2, it steps back from A9 to C3 and keeps one byte.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace briva::settings
