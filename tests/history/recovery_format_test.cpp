// The journal's bytes, checked against the layout with OpenSSL calls of the
// test's own: 4-byte little-endian L = 12 + n + 16, nonce, ciphertext, tag,
// AES-256-GCM with the journal identity as additional data.
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/recovery_journal.hpp"
#include "history/recovery_journal_format.hpp"
#include "journal_test_support.hpp"
#include "support/test_shell.hpp"

namespace briva::testing {
namespace {

using history::RecoveryKey;

// Checks the journal's reader and writer against a second implementation of the frame: hand-built
// frames go to the reader, and the writer's frames are opened by hand. Most of the later tests put
// chosen bytes in the fixture's journal file, call read() and tell apart three outcomes: the
// records are restored, a torn tail is cut from the file, or the whole journal is refused and its
// bytes stay. Because read() may shorten the file, each case in a loop writes the file anew first.
// The fixed nonce makes the hand-built frames repeatable, so their bytes can be compared and cut
// at known offsets.
constexpr std::array<unsigned char, 12> kNonce{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB};

// Shifts rather than copies memory, so the result does not depend on the host's byte order:
// 1,000,000 is 0x0F4240 and gives 40 42 0F 00.
std::string le32(std::uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// Encrypts with plain EVP calls and lays the frame out by hand.
std::string independent_frame(const RecoveryKey& key, const std::string& aad, const std::string& plaintext,
                              const std::array<unsigned char, 12>& nonce = kNonce) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce.data()), 1);  // 12-byte IV is GCM's default
  int len = 0;
  // A null output buffer tells EVP that these bytes are additional data: authenticated, not
  // encrypted. They must go in before the plaintext.
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size())), 1);
  std::string cipher(plaintext.size() + 16, '\0');
  int out = 0;
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &out,
                              reinterpret_cast<const unsigned char*>(plaintext.data()), static_cast<int>(plaintext.size())),
            1);
  int fin = 0;
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()) + out, &fin), 1);
  unsigned char tag[16];
  // The tag exists only after the final call, so this order cannot be changed.
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag), 1);
  cipher.resize(static_cast<std::size_t>(out + fin));
  // L leaves out its own four bytes: a 10-byte plaintext gives L = 12 + 10 + 16 = 38 and a frame
  // of 42 bytes.
  return le32(static_cast<std::uint32_t>(12 + cipher.size() + 16)) + std::string(nonce.begin(), nonce.end()) + cipher +
         std::string(reinterpret_cast<char*>(tag), 16);
}

// Splits a frame by hand and decrypts it with plain EVP calls.
std::optional<std::string> independent_open(const RecoveryKey& key, const std::string& aad, const std::string& frame) {
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(frame[i])) << (8 * i);
  // The input must be exactly one frame, with nothing after it. The loop above needs at least four
  // bytes to read.
  if (length + 4 != frame.size()) return std::nullopt;
  const std::string nonce = frame.substr(4, 12);
  // The ciphertext starts after 4 length and 12 nonce bytes; the 28 taken off L are the nonce and
  // the 16-byte tag.
  const std::string cipher = frame.substr(16, length - 28);
  std::string tag = frame.substr(frame.size() - 16);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), reinterpret_cast<const unsigned char*>(nonce.data()));
  int len = 0;
  EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size()));
  std::string plain(cipher.size(), '\0');
  EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, reinterpret_cast<const unsigned char*>(cipher.data()),
                    static_cast<int>(cipher.size()));
  // The expected tag has to be set before the final call, which compares it. Until that call
  // returns 1 the decrypted bytes are unverified, so a mismatch returns nothing instead of them.
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data());
  int fin = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) != 1) return std::nullopt;
  return plain;
}

// Holds one path, key and identity for the whole test, so a second read() opens whatever the first
// one left on disk. GoogleTest builds a new fixture for each test, which therefore starts with no
// journal file.
class RecoveryFormatTest : public ::testing::Test {
 protected:
  std::filesystem::path journal_file() const { return dir_.path() / "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c.journal"; }
  Result<history::RecoveryJournal> read() { return history::read_recovery_journal(io_.io(), journal_file(), key_, kTestIdentity); }

  TempDir dir_;
  TestIo io_;
  RecoveryKey key_ = test_key();
};

TEST_F(RecoveryFormatTest, ReaderOpensFramesBuiltFromTheLayout) {
  const std::string first = R"({"type":"checkpoint","duration_sec":42,"finish_requested":true})";
  const std::string second = frame(kStreamA, "K", json::array({token("e1", "hello", 1500)})).dump();
  // Frames follow each other directly, with no file header or separator; only L tells where the
  // next one starts.
  write_bytes(journal_file(), independent_frame(key_, kTestIdentity, first) + independent_frame(key_, kTestIdentity, second));

  auto journal = read();
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_TRUE(journal->state.finish_requested);
  EXPECT_EQ(journal->state.duration_sec, 42u);
  ASSERT_EQ(journal->state.confirmed.count("e1"), 1u);
  // The channel was given to the frame, yet the restored token carries it.
  EXPECT_EQ(journal->state.confirmed.at("e1").token["channel"], "K");
}

TEST_F(RecoveryFormatTest, WriterFramesOpenWithTheLayout) {
  const auto record = checkpoint(7, true);
  auto sealed = history::seal_recovery_record(key_, kTestIdentity, record);
  ASSERT_TRUE(sealed) << sealed.error();
  const auto plain = independent_open(key_, kTestIdentity, *sealed);
  ASSERT_TRUE(plain);
  // Compared as parsed JSON, so this does not depend on how the writer spaces or orders the text.
  EXPECT_EQ(json::parse(*plain), record);
  // GCM ciphertext is as long as its plaintext, so a frame adds exactly 32 bytes.
  EXPECT_EQ(sealed->size(), 4 + 12 + plain->size() + 16);

  // With the same nonce the writer's bytes are the layout's bytes.
  history::RecoveryNonce nonce{};
  std::copy(kNonce.begin(), kNonce.end(), nonce.begin());
  // Seals the text decrypted above rather than the record, so both sides encrypt the same bytes
  // and a difference can only come from the framing or the encryption.
  auto fixed = history::seal_recovery_frame(key_, kTestIdentity, *plain, nonce);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(*fixed, independent_frame(key_, kTestIdentity, *plain));

  // Appended records land in the file one frame after the other.
  auto journal = read();
  // No file has been written yet; opening a missing journal has to succeed so that the first
  // append can start it.
  ASSERT_TRUE(journal);
  ASSERT_TRUE(history::append_recovery_record(*journal, record));
  ASSERT_TRUE(history::append_recovery_record(*journal, frame(kStreamB, "M", json::array())));
  const auto bytes = read_bytes(journal_file());
  // The two low bytes of L are enough here, since a small checkpoint stays far below 65,536 bytes.
  const std::uint32_t first_length = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 8;
  const auto first_plain = independent_open(key_, kTestIdentity, bytes.substr(0, 4 + first_length));
  // independent_open refuses extra bytes, so this also shows that nothing follows the second
  // frame.
  const auto second_plain = independent_open(key_, kTestIdentity, bytes.substr(4 + first_length));
  ASSERT_TRUE(first_plain && second_plain);
  EXPECT_EQ(json::parse(*first_plain), record);
  EXPECT_EQ(json::parse(*second_plain)["stream_id"], kStreamB);
}

TEST_F(RecoveryFormatTest, AuthenticationBindsKeyIdentityAndBytes) {
  const std::string plain = checkpoint(1).dump();
  // An empty expected text means the message comes from the JSON parser, and just a part of it is
  // compared.
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  std::string tampered = independent_frame(key_, kTestIdentity, plain);
  // Offset 20 is past the 4 length and 12 nonce bytes, so it is the fifth ciphertext byte. L stays
  // right, and the failure has to come from the tag.
  tampered[20] = static_cast<char>(tampered[20] ^ 0x01);
  // The last three cases carry a valid tag and fail later, on their content. The empty plaintext
  // has L = 28, the smallest length in range, so it passes the length check and fails as JSON.
  const Case cases[] = {
      {"other meeting", independent_frame(key_, std::string(kTestIdentity).substr(0, 100) + "0", plain), "recovery journal authentication failed"},
      {"other key", independent_frame(test_key(9), kTestIdentity, plain), "recovery journal authentication failed"},
      {"flipped ciphertext bit", tampered, "recovery journal authentication failed"},
      {"empty plaintext", independent_frame(key_, kTestIdentity, ""), ""},
      {"not JSON", independent_frame(key_, kTestIdentity, "{\"type\":"), ""},
      {"not an object", independent_frame(key_, kTestIdentity, "[1]"), "invalid recovery record type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A good record first: a bad one anywhere fails the whole journal.
    write_bytes(journal_file(), independent_frame(key_, kTestIdentity, plain) + c.bytes);
    auto journal = read();
    ASSERT_FALSE(journal);
    if (!c.expected.empty()) {
      EXPECT_EQ(journal.error(), c.expected);
    } else {
      EXPECT_NE(journal.error().find("parse error"), std::string::npos) << journal.error();
    }
  }
}

TEST_F(RecoveryFormatTest, LengthOutOfRangeAnywhereFailsTheJournal) {
  const std::string good = independent_frame(key_, kTestIdentity, checkpoint(1).dump());
  // 27 is one below the smallest L (12 + 0 + 16) and 1,000,001 one above the largest. 0xFFFFFFFF
  // would wrap to 3 if the four length bytes were added in 32 bits, and so pass for a short frame.
  for (const std::uint32_t bad : {0u, 27u, 1'000'001u, 0xFFFFFFFFu}) {
    // Placed first, between two good frames, and last with nothing after.
    const std::string bad_frame = le32(bad) + std::string(40, 'x');
    // At the end, zeros after a small first byte are a torn append (see
    // below); a length above the limit has no valid length's first bytes.
    std::vector<std::string> layouts{bad_frame + good, good + bad_frame + good};
    // Too few bytes follow this length to fill its frame, but that alone must not make it a torn
    // tail: the range check comes first.
    if (bad > history::kMaxFrameLength) layouts.push_back(good + le32(bad));
    for (const auto& bytes : layouts) {
      SCOPED_TRACE(bad);
      write_bytes(journal_file(), bytes);
      auto journal = read();
      ASSERT_FALSE(journal);
      EXPECT_EQ(journal.error(), "invalid recovery journal record");
    }
  }
}

TEST_F(RecoveryFormatTest, TornTailIsCutAndASecondOpenChangesNothing) {
  const std::string first = independent_frame(key_, kTestIdentity, checkpoint(5).dump());
  const std::string second = independent_frame(key_, kTestIdentity, frame(kStreamA, "M", json::array({token("e1", "a")})).dump());
  const std::string third = independent_frame(key_, kTestIdentity, checkpoint(9).dump());
  const std::string whole = first + second;
  // The cuts fall inside the length (1 and 3 bytes), right after it (4), right after the nonce
  // (16), and one byte short of the complete tag.
  const std::string tails[] = {third.substr(0, 1), third.substr(0, 3), third.substr(0, 4), third.substr(0, 16), third.substr(0, third.size() - 1),
                               // A frame whose L is in range but larger than what follows.
                               le32(500) + std::string(100, 'z')};
  for (const auto& tail : tails) {
    SCOPED_TRACE(tail.size());
    write_bytes(journal_file(), whole + tail);
    auto journal = read();
    ASSERT_TRUE(journal) << journal.error();
    // Still 5 from the first record; the torn third one carried 9, which must not show up.
    EXPECT_EQ(journal->state.duration_sec, 5u);
    EXPECT_EQ(journal->state.confirmed.size(), 1u);
    // The cut is made in the file itself, not just in the state, so a later append starts at a
    // frame boundary.
    EXPECT_EQ(read_bytes(journal_file()), whole);

    auto again = read();
    ASSERT_TRUE(again);
    EXPECT_TRUE(history::same_recovery_content(again->state, journal->state));
    EXPECT_EQ(read_bytes(journal_file()), whole);
  }
}

// What a power cut can leave on some file systems: the file grew, its new
// bytes never arrived. Zeros from a frame boundary to the end are cut like
// any torn tail; zeros followed by anything else still fail the journal.
TEST_F(RecoveryFormatTest, ZeroBytesAfterTheLastWholeFrameAreATornTail) {
  const std::string first = independent_frame(key_, kTestIdentity, checkpoint(5).dump());
  const std::string second = independent_frame(key_, kTestIdentity, frame(kStreamA, "M", json::array({token("e1", "a")})).dump());
  const std::string whole = first + second;
  // Four zeros are just a length field of 0, which is refused when other bytes follow. The last
  // count is longer than the largest frame, 1,000,004 bytes, so the zeros must be followed to the
  // end of the file and not just for one frame.
  for (const std::size_t zeros : {4u, 5u, 28u, 4096u, 1'000'010u}) {
    SCOPED_TRACE(zeros);
    write_bytes(journal_file(), whole + std::string(zeros, '\0'));
    auto journal = read();
    ASSERT_TRUE(journal) << journal.error();
    EXPECT_EQ(journal->state.duration_sec, 5u);
    EXPECT_EQ(journal->state.confirmed.size(), 1u);
    EXPECT_EQ(read_bytes(journal_file()), whole);
  }
  // A file of nothing but zeros holds no record.
  write_bytes(journal_file(), std::string(64, '\0'));
  ASSERT_TRUE(read());
  EXPECT_EQ(read_bytes(journal_file()), "");

  // The third tail ends in zeros but starts with 00 00 00 01, which is L = 16,777,216. That is
  // above the limit, so the zeros after it do not make it a torn append.
  for (const auto& tail : {std::string(8, '\0') + "x", std::string(4, '\0') + second, std::string(3, '\0') + "\x01" + std::string(8, '\0')}) {
    SCOPED_TRACE(tail.size());
    write_bytes(journal_file(), whole + tail);
    auto journal = read();
    ASSERT_FALSE(journal);
    EXPECT_EQ(journal.error(), "invalid recovery journal record");
    EXPECT_EQ(read_bytes(journal_file()), whole + tail) << "a damaged journal is left as it is";
  }
}

// A power cut during an append can leave the first bytes of the new frame
// on disk and zeros for the rest of what the file grew by. That last frame
// fails, but every acknowledged record before it is kept; damage that is
// followed by written bytes still fails the journal.
TEST_F(RecoveryFormatTest, AnAppendTornByAPowerCutIsCutAndDamageIsRefused) {
  std::string durable;
  // The durations 1 to 5 have one digit each, so the five frames are equally long, and the first
  // fifth of these bytes, used below, is one whole frame.
  for (std::uint64_t i = 1; i <= 5; ++i) durable += independent_frame(key_, kTestIdentity, checkpoint(i).dump());
  json tokens = json::array();
  for (int i = 0; i < 6; ++i) tokens.push_back(token("e" + std::to_string(i), "word " + std::to_string(i)));
  const std::string last = independent_frame(key_, kTestIdentity, frame(kStreamA, "M", tokens).dump());
  // Above 260 bytes L is more than 256 and needs its second byte. With L = 600 (58 02), keeping
  // just the first byte would read as 88, a wrong length that is still in range.
  ASSERT_GT(last.size(), 260u) << "the first byte alone must not be the whole length";
  // Were the last byte zero, the shape that lacks one byte would equal the whole frame and nothing
  // would be torn.
  ASSERT_NE(last.back(), '\0');
  // Keeps the first `written` bytes of the last frame and fills up with zeros to file_size, which
  // must be at least durable.size() + written or the unsigned subtraction wraps.
  const auto zeros_after = [&](std::size_t written, std::size_t file_size) {
    return durable + last.substr(0, written) + std::string(file_size - durable.size() - written, '\0');
  };
  const std::size_t frame_end = durable.size() + last.size();
  // The next multiple of 4096 strictly above the frame's end: 700 gives 4096, and 4096 gives 8192,
  // so at least one zero follows the frame's span.
  const std::size_t block_end = (frame_end / 4096 + 1) * 4096;

  struct Shape {
    const char* name;
    std::string bytes;
  };
  const Shape torn[] = {
      {"first byte", zeros_after(1, frame_end)},
      {"length only", zeros_after(4, frame_end)},
      {"first 100 bytes", zeros_after(100, frame_end)},
      {"all but one byte", zeros_after(last.size() - 1, frame_end)},
      {"first 100 bytes, zeros to a block boundary", zeros_after(100, block_end)},
      {"first byte, zeros to a block boundary", zeros_after(1, block_end)},
  };
  for (const auto& shape : torn) {
    SCOPED_TRACE(shape.name);
    write_bytes(journal_file(), shape.bytes);
    auto journal = read();
    ASSERT_TRUE(journal) << journal.error();
    EXPECT_EQ(journal->state.duration_sec, 5u);
    // None of the last frame's six tokens may appear, however much of the frame was written.
    EXPECT_TRUE(journal->state.confirmed.empty());
    EXPECT_EQ(read_bytes(journal_file()), durable);
  }

  std::string zeroed_block = durable + last;
  // Offset 40 lies 24 bytes into the ciphertext. The zeros end at offset 140, and the frame is
  // longer than 260 bytes, so written bytes, the tag among them, still follow.
  std::fill_n(zeroed_block.begin() + static_cast<std::ptrdiff_t>(durable.size() + 40), 100, '\0');
  std::string flipped = durable + last;
  // Offset 30 is inside the ciphertext, so L is intact and the frame complete. Being last in the
  // file does not excuse it: its final byte is not zero, so it does not look like an unfinished
  // append.
  flipped[durable.size() + 30] = static_cast<char>(flipped[durable.size() + 30] ^ 0x01);
  const Shape damaged[] = {
      {"a zeroed block, then the frame's written bytes", zeroed_block},
      {"zeros inside the frame, then a written byte", zeros_after(100, frame_end - 1) + "x"},
      {"a torn frame, then a whole one", zeros_after(100, frame_end) + durable.substr(0, durable.size() / 5)},
      {"a whole frame with a flipped bit", flipped},
  };
  for (const auto& shape : damaged) {
    SCOPED_TRACE(shape.name);
    write_bytes(journal_file(), shape.bytes);
    auto journal = read();
    ASSERT_FALSE(journal);
    EXPECT_EQ(read_bytes(journal_file()), shape.bytes) << "a damaged journal is left as it is";
  }
}

TEST_F(RecoveryFormatTest, RecordSizeLimitIsExactAtNineHundredNinetyNineThousandNineHundredSeventyTwoBytes) {
  auto journal = read();
  ASSERT_TRUE(journal);
  // {"pad":"…","type":"checkpoint"}: 29 bytes around the padding.
  const std::size_t overhead = json{{"pad", ""}, {"type", "checkpoint"}}.dump().size();
  // The letter p needs no escape in JSON, so each one adds exactly one byte to the dumped record.
  const json largest{{"pad", std::string(history::kMaxRecordBytes - overhead, 'p')}, {"type", "checkpoint"}};
  ASSERT_EQ(largest.dump().size(), 999'972u);
  ASSERT_TRUE(history::append_recovery_record(*journal, largest));
  const auto bytes = read_bytes(journal_file());
  // 12 + 999,972 + 16 = 1,000,000, the largest L, and its own four bytes come on top.
  ASSERT_EQ(bytes.size(), 4u + 1'000'000u);
  EXPECT_EQ(bytes.substr(0, 4), le32(1'000'000));
  EXPECT_TRUE(read()) << "a frame of L = 1,000,000 reads back";

  const json one_more{{"pad", std::string(history::kMaxRecordBytes - overhead + 1, 'p')}, {"type", "checkpoint"}};
  // One more byte would need L = 1,000,001, which the reader refuses, so the writer has to stop it
  // before it reaches the file.
  const auto refused = history::append_recovery_record(*journal, one_more);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "recovery record exceeds its size limit");
  // Refused before anything changed: the journal stays in step.
  EXPECT_TRUE(journal->durable());
  EXPECT_EQ(read_bytes(journal_file()).size(), bytes.size());
  EXPECT_TRUE(history::append_recovery_record(*journal, checkpoint(3)));
}

TEST_F(RecoveryFormatTest, FileAbove128MiBIsNotRead) {
  write_bytes(journal_file(), "");
  // The grown part reads as zeros, which would be cut as a torn tail if it were read. The
  // unchanged size below shows that the size limit is checked before that.
  std::filesystem::resize_file(journal_file(), history::kMaxJournalBytes + 1);  // sparse
  auto journal = read();
  ASSERT_FALSE(journal);
  EXPECT_EQ(journal.error(), "recovery journal exceeds its size limit");
  EXPECT_EQ(std::filesystem::file_size(journal_file()), history::kMaxJournalBytes + 1) << "the file is left alone";
}

TEST_F(RecoveryFormatTest, NestingTheReaderWouldRefuseIsNeverWritten) {
  json deep = json::array();
  // Each pass wraps the value in one more array, which makes 201 nested arrays inside the record.
  for (int i = 0; i < 200; ++i) deep = json::array({deep});
  auto journal = read();
  ASSERT_TRUE(journal);
  const auto refused = history::append_recovery_record(*journal, json{{"type", "checkpoint"}, {"extra", deep}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(journal->durable());

  // The same record is put in the file without the writer. The reader refuses it, so an append
  // that let it through would have made the whole journal unreadable at the next open.
  write_bytes(journal_file(), independent_frame(key_, kTestIdentity, json{{"type", "checkpoint"}, {"extra", deep}}.dump()));
  EXPECT_FALSE(read());
}

}  // namespace
}  // namespace briva::testing
