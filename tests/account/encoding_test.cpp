// Text helpers the account code leans on: UTF-8 handling by scalar values,
// Unicode white space, strict base64url and standard base64.
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "base/utf8_text.hpp"

namespace briva::account {
namespace {

TEST(UnicodeText, LossyDecodingReplacesEachMaximalInvalidPart) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"\xD0\xBF\xD1\x80\xD0\xB8", "\xD0\xBF\xD1\x80\xD0\xB8"},  // "при"
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                          // truncated 3-byte sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three invalid bytes
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.input), c.expected) << c.input;
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.input;
  }
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t\n https://x/ \r"), "https://x/");
  EXPECT_EQ(trim_white_space("\xC2\xA0\xE3\x80\x80value\xE2\x80\x83"), "value");  // NBSP, ideographic space, em space
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space("a b"), "a b");
  // U+200B ZERO WIDTH SPACE is not White_Space.
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
}

TEST(UnicodeText, CountsAndCutsByScalarValues) {
  const std::string text = "\xD1\x8F" "a\xF0\x9F\x98\x80";  // я, a, 😀
  EXPECT_EQ(scalar_count(text), 3u);
  EXPECT_EQ(first_scalars(text, 2), "\xD1\x8F" "a");
  EXPECT_EQ(first_scalars(text, 10), text);
  const auto chunks = split_by_scalars(text, 2);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], "\xD1\x8F" "a");
  EXPECT_EQ(chunks[1], "\xF0\x9F\x98\x80");
  EXPECT_TRUE(split_by_scalars("", 5).empty());
}

TEST(Base64, StandardEncodingPadsLikeRfc4648) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFB\xFF", "+/8="}};
  for (const auto& [input, expected] : cases) EXPECT_EQ(encode_base64_standard(input), expected) << input;
}

TEST(Base64, UrlSafeDecodingIsStrict) {
  EXPECT_EQ(decode_base64url_no_pad("Zm9vYg").value(), "foob");
  EXPECT_EQ(decode_base64url_no_pad("-_8").value(), "\xFB\xFF");
  EXPECT_EQ(decode_base64url_no_pad("").value(), "");
  struct Bad {
    std::string input;
    std::string reason;
  };
  const std::vector<Bad> bad = {
      {"Zm9vYg==", "padding"}, {"Zm9v+g", "standard alphabet"}, {"Zm9vY", "impossible length"}, {"Zh", "stray trailing bits"},
      {"Zm 9v", "blank"}};
  for (const auto& b : bad) EXPECT_FALSE(decode_base64url_no_pad(b.input).ok()) << b.reason;
  // Round trip over every byte value.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(decode_base64url_no_pad(encode_base64url_no_pad(all)).value(), all);
}

}  // namespace
}  // namespace briva::account
