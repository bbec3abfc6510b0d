/*
 * Converts between bytes and Base64 text in the standard and URL-safe alphabets. Both encoders
 * share one routine that differs only in alphabet and padding. The decoders work differently: the
 * URL-safe one streams bits through an accumulator, as its input may end in a partial group, while
 * the standard one takes whole groups of four and handles padding in the last. Both return an
 * error instead of partial output.
 */
#include "base/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace briva {

namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Exact with padding and an upper bound without it: 4 bytes reserve 8 characters, of which the
  // unpadded form uses 6.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the
  // neighbouring bits of the group.
  const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, read as four 6-bit indexes from the top: "Man" becomes "TWFu".
    const std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing low bits are zero, as the strict decoders require: "M" gives "TQ==", or "TQ"
    // unpadded.
    const std::uint32_t n = at(i) << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Knows the standard alphabet only; '=', '-' and '_' all give -1, so the caller must deal with
// padding first.
int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encode_base64_standard(std::string_view bytes) { return encode(bytes, kStandard, true); }
std::string encode_base64url_no_pad(std::string_view bytes) { return encode(bytes, kUrlSafe, false); }

Result<std::string> decode_base64url_no_pad(std::string_view text) {
  std::array<int, 256> value{};
  value.fill(-1);
  for (std::size_t i = 0; i < kUrlSafe.size(); ++i) value[static_cast<unsigned char>(kUrlSafe[i])] = static_cast<int>(i);

  // Checking every symbol first means the table lookups below never yield -1, and a bad symbol is
  // reported ahead of a bad length. '=' is not in the table, so padded text fails here.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (value[c] < 0) return err(fmt::format("Invalid symbol {}, offset {}.", c, i));
  }
  // A single leftover symbol holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return err("Invalid input length.");

  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : text) {
    // Bits already written out may shift off the top; only the lowest `bits` bits, at most 12,
    // still matter.
    acc = (acc << 6) | static_cast<std::uint32_t>(value[c]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The last symbol may not carry bits beyond the decoded bytes.
  if (bits > 0 && (acc & ((1U << bits) - 1)) != 0) {
    // "TR" ends up here: after the byte "M" the four leftover bits are 0001, so symbol 82 at
    // offset 1 is reported, whereas "TQ" leaves zeros.
    const std::size_t last = text.size() - 1;
    return err(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[last]), last));
  }
  return out;
}

Result<std::string> decode_base64_standard(std::string_view text) {
  if (text.size() % 4 != 0) return err(fmt::format("invalid base64 length {}", text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[at + i];
      // Padding is accepted only in the last two places of the final group; elsewhere '=' falls
      // through and fails as a symbol.
      if (c == '=' && last && i >= 2) {
        ++padding;
        continue;
      }
      const int value = symbol_value(c);
      // The padding test rejects a symbol that follows '=', as in "TQ=x".
      if (value < 0 || padding > 0) return err(fmt::format("invalid base64 symbol {} at offset {}", static_cast<int>(static_cast<unsigned char>(c)), at + i));
      group |= static_cast<std::uint32_t>(value) << (18 - 6 * i);
    }
    // Bits below the last whole byte must be zero.
    if ((padding == 1 && (group & 0xFFU) != 0) || (padding == 2 && (group & 0xFFFFU) != 0))
      return err(fmt::format("invalid base64 last symbol at offset {}", at + 3 - static_cast<std::size_t>(padding)));
    // Each '=' drops one byte, so "TWE=" gives two bytes and "TQ==" one.
    out += static_cast<char>((group >> 16) & 0xFFU);
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xFFU);
    if (padding < 1) out += static_cast<char>(group & 0xFFU);
  }
  return out;
}

}  // namespace briva
