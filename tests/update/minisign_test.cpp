/*
 * Checks the parsing and verifying of minisign keys and signatures, mostly with ones made while
 * the tests run. Two key pairs are created once and shared by the fixture's tests: keys_ signs
 * what should verify under key(), and other_ acts as the foreign signer. Data goes from
 * minisign_sign through parse_minisign_signature to verify_minisign. The verification refusals
 * change one thing at a time, so each error text points to a single check.
 */
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "update/fixtures/minisign_tool.hpp"
#include "support/test_shell.hpp"

namespace briva::update {
namespace {

using testing::base64_text;
using testing::make_minisign_keys;
using testing::minisign_sign;

class MinisignTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share both pairs and must not modify them. The two
  // names keep the pairs apart in the same folder.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    keys_ = new testing::MinisignKeys(make_minisign_keys(dir_->path(), "release"));
    other_ = new testing::MinisignKeys(make_minisign_keys(dir_->path(), "other"));
  }
  static void TearDownTestSuite() {
    // The folder goes last because both key pairs were made with its path.
    delete keys_;
    delete other_;
    delete dir_;
  }
  static MinisignPublicKey key() { return *parse_minisign_public_key(keys_->public_key_base64); }

  static testing::TempDir* dir_;
  static testing::MinisignKeys* keys_;
  static testing::MinisignKeys* other_;
};
testing::TempDir* MinisignTest::dir_ = nullptr;
testing::MinisignKeys* MinisignTest::keys_ = nullptr;
testing::MinisignKeys* MinisignTest::other_ = nullptr;

// minisign prints the key id as a hexadecimal number without leading zeros.
std::uint64_t printed_key_id(const std::string& public_file) {
  // The 11 is the length of "public key ", so start lands on the first digit of the id; the id
  // runs to the end of that line.
  const auto start = public_file.find("public key ") + 11;
  return std::stoull(public_file.substr(start, public_file.find('\n') - start), nullptr, 16);
}

// Turning both hex texts into numbers makes padding irrelevant: the padded 16 digits and a shorter
// printed id compare equal.
std::uint64_t key_id_value(const MinisignKeyId& id) { return std::stoull(key_id_hex(id), nullptr, 16); }

void expect_every_form_names_the_printed_key(const std::string& public_file) {
  // The second line holds 42 bytes: a 2-byte algorithm tag, the 8-byte key id and the 32-byte key.
  // Base64 turns each 3 bytes into 4 characters, so that is 42 / 3 * 4 = 56 with no padding.
  const auto key_line = public_file.substr(public_file.find('\n') + 1, 56);
  for (const auto& configured : {base64_text(public_file), public_file, key_line}) {
    auto parsed = parse_minisign_public_key(configured);
    // Inside a helper this leaves only the helper: the remaining forms are skipped, but the
    // calling test goes on.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(key_id_value(parsed->key_id), printed_key_id(public_file)) << configured;
    EXPECT_EQ(key_id_hex(parsed->key_id).size(), 16u);
  }
}

TEST_F(MinisignTest, EveryConfiguredFormOfThePublicKeyGivesTheKeyMinisignNamed) {
  expect_every_form_names_the_printed_key(keys_->public_file_text);
  for (const char* bad : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKYWJj"})
    EXPECT_FALSE(parse_minisign_public_key(bad)) << bad;
}

// Needs no fixture, and GoogleTest does not allow TEST and TEST_F under one suite name, hence the
// separate suite.
TEST(MinisignKeyIdTest, AnIdWithALeadingZeroIsPaddedAndMatchesThePrintedOne) {
  // A key made by the tool whose id starts with a zero nibble: it prints 15 digits.
  const std::string file =
      "untrusted comment: minisign public key 62C7E1E6A26B1ED\n"
      "RWTtsSZqHn4sBvN9pQYcOrjkOgVIS9OaHaA8rO2MhTMEuisEbW7rXh7E\n";
  expect_every_form_names_the_printed_key(file);
  EXPECT_EQ(key_id_hex(parse_minisign_public_key(file)->key_id), "062C7E1E6A26B1ED");
}

TEST_F(MinisignTest, VerifiesPrehashedAndLegacySignaturesInTextAndBase64) {
  const std::string content = "package bytes\n";
  for (bool legacy : {false, true}) {
    const auto sig = minisign_sign(*keys_, dir_->path(), content, "version:1.2.3", legacy);
    for (const auto& form : {sig, base64_text(sig)}) {
      auto parsed = parse_minisign_signature(form);
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->prehashed, !legacy);
      EXPECT_EQ(parsed->trusted_comment, "version:1.2.3");
      auto verified = verify_minisign(key(), *parsed, content);
      EXPECT_TRUE(verified) << verified.error();
    }
  }
}

TEST_F(MinisignTest, RefusesChangedContentOtherKeysAndChangedTrustedComments) {
  const std::string content = "package bytes\n";
  const auto sig = *parse_minisign_signature(minisign_sign(*keys_, dir_->path(), content, "version:1.2.3"));

  // Same key and same comment, one character more in the content, so only the content signature
  // can fail.
  auto changed = verify_minisign(key(), sig, "package bytes!\n");
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "signature verification failed");

  // The foreign signature is valid for this very content, so the refusal rests on the key id
  // alone, and the message must name both ids.
  const auto foreign = *parse_minisign_signature(minisign_sign(*other_, dir_->path(), content, "version:1.2.3"));
  auto wrong_key = verify_minisign(key(), foreign, content);
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error(), "signature key id " + key_id_hex(foreign.key_id) + " does not match the configured public key " +
                                   key_id_hex(key().key_id));

  // The content signature still matches here. Only the second signature, which covers the trusted
  // comment, can notice the new version text.
  auto relabelled = sig;
  relabelled.trusted_comment = "version:9.9.9";
  auto comment = verify_minisign(key(), relabelled, content);
  ASSERT_FALSE(comment);
  EXPECT_EQ(comment.error(), "trusted comment signature verification failed");
}

TEST_F(MinisignTest, RefusesMalformedSignatureFiles) {
  const auto sig = minisign_sign(*keys_, dir_->path(), "x", "version:1.0.0");
  const auto first_newline = sig.find('\n');
  // The last case keeps everything but the final line: searching back from size() - 2 skips the
  // closing newline and finds the one before that line. "AAAA" is valid base64 but gives only 3
  // bytes, too few for a 64-byte signature.
  for (const std::string& bad : {std::string(), sig.substr(0, first_newline), std::string("garbage"),
                                 sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1) + "AAAA\n"})
    EXPECT_FALSE(parse_minisign_signature(bad)) << bad;
}

TEST(TrustedCommentVersion, ReadsTheOneVersionField) {
  struct Case {
    const char* comment;
    const char* version;  // nullptr: refused
  };
  // The field name must match from its start, so "myversion:" does not count. A missing, empty or
  // repeated version is refused rather than guessed at.
  const Case cases[] = {
      {"version:1.2.3", "1.2.3"},
      {"timestamp:1700000000 file:pkg.tar.gz version:1.2.3-rc.1", "1.2.3-rc.1"},
      {"timestamp:1700000000 file:pkg.tar.gz hashed", nullptr},
      {"version:1.2.3 version:1.2.4", nullptr},
      {"version:", nullptr},
      {"myversion:1.2.3", nullptr},
  };
  for (const auto& c : cases) {
    auto version = trusted_comment_version(c.comment);
    if (c.version) {
      ASSERT_TRUE(version) << c.comment;
      EXPECT_EQ(*version, c.version);
    } else {
      EXPECT_FALSE(version) << c.comment;
    }
  }
}

}  // namespace
}  // namespace briva::update
