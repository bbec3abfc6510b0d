/*
 * Turns recovery records into encrypted frames and replays a file of such frames into a state. A
 * frame is a four-byte length, then a nonce, the AES-256-GCM ciphertext and its tag; the length
 * counts what follows it. The identity is authenticated with each frame but not stored in it, so a
 * frame opens only under the key and identity it was sealed with. Writing goes from serialization
 * through a random nonce to the seal, and the scan reverses this frame by frame, merging each
 * record in file order. The scan stops quietly at a torn tail and fails on other damage.
 */
#include "history/recovery_journal_format.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace briva::history {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The pointer is null when the allocation failed, which both users check before the first cipher
// call.
CipherContext new_context() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// Low byte first whatever the machine's byte order: 300 is written as 2C 01 00 00.
void put_length(std::string& out, std::uint32_t length) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((length >> shift) & 0xFFU));
}

// The caller makes sure that four bytes exist at `at`. The cast to unsigned char keeps a byte
// above 7F from being sign-extended over the higher bits.
std::uint32_t read_length(std::string_view bytes, std::size_t at) {
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < kFrameLengthSize; ++i)
    length |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return length;
}

// The deepest nesting of arrays and objects in a JSON text, counted outside
// strings; stops counting once `limit` is passed.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  // Brackets inside strings do not count: {"a":[1]} has depth 2, {"a":"[["} has depth 1.
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The check on depth keeps a stray closing bracket from wrapping the unsigned counter;
      // malformed text is left to the parser.
      --depth;
    }
  }
  return deepest;
}

bool only_zero_bytes(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

constexpr std::size_t kBlockSize = 4096;

// Whether the frame at `at`, which failed, is an append a power cut tore:
// its first bytes reached the disk and everything after them up to the end
// of the file is zeros (the file grew by the whole append, perhaps to a
// block boundary). The zeros must begin inside the frame, and the file must
// end within one largest frame of it; zeros followed by anything else, or a
// frame whole on disk that fails, are damage.
bool torn_append(std::string_view bytes, std::size_t at, std::uint32_t length) {
  std::size_t zeros_from = bytes.size();
  while (zeros_from > at && bytes[zeros_from - 1] == '\0') --zeros_from;
  // Bytes that do not end in zeros, or that are zeros from the frame's start, are not this case;
  // the scan tests for the latter separately.
  if (zeros_from == bytes.size() || zeros_from <= at) return false;
  std::size_t frame_end = at + kFrameLengthSize;
  // With the low byte first, a partly written length never reads as more than the real one: if
  // only the first byte of 300 arrived, it reads as 44.
  if (length >= kMinFrameLength && length <= kMaxFrameLength) {
    frame_end += length;
  } else if (length > kMaxFrameLength) {
    return false;  // no length in range begins with these bytes
  }
  // Below the minimum: only the first byte of a longer length arrived.
  if (zeros_from >= frame_end) return false;
  const std::size_t furthest = at + kFrameLengthSize + kMaxFrameLength;
  // The limit is rounded up to a whole block: a furthest end of 10000 allows a file of up to 12288
  // bytes.
  return bytes.size() <= (furthest + kBlockSize - 1) / kBlockSize * kBlockSize;
}

constexpr const char* kTooDeep = "recursion limit exceeded";

}  // namespace

// OPENSSL_cleanse is used because a plain memset on memory about to be released may be optimized
// away. Each copy of a key wipes its own bytes.
RecoveryKey::~RecoveryKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

Result<std::string> serialize_recovery_record(const RecoveryRecord& record) {
  std::string text;
  try {
    // dump() throws on strings that are not valid UTF-8, which becomes an ordinary error here.
    text = record.dump();
  } catch (const nlohmann::json::exception& e) {
    return err(e.what());
  }
  if (text.size() > kMaxRecordBytes) return err("recovery record exceeds its size limit");
  // The same limit applies when parsing, so a record too deep to be read back is never written.
  if (nesting_depth(text, kMaxRecordNesting) > kMaxRecordNesting) return err(kTooDeep);
  return text;
}

// The nonce must not repeat under one key: with GCM a repeat exposes relations between plaintexts
// and weakens authentication.
Result<std::string> seal_recovery_frame(const RecoveryKey& key, std::string_view identity, std::string_view plaintext,
                                        const RecoveryNonce& nonce) {
  if (plaintext.size() > kMaxRecordBytes) return err("recovery record exceeds its size limit");
  auto context = new_context();
  // The cipher is chosen first and the key and nonce are set last, because the nonce length has to
  // be fixed in between.
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.bytes.data(), nonce.data()) != 1)
    return err("invalid recovery key");

  std::string frame;
  frame.reserve(kFrameLengthSize + kMinFrameLength + plaintext.size());
  put_length(frame, static_cast<std::uint32_t>(kMinFrameLength + plaintext.size()));
  frame.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  const std::size_t cipher_at = frame.size();
  // Sized in full before any pointer into it is taken, so that the ciphertext and tag are written
  // in place.
  frame.resize(cipher_at + plaintext.size() + kTagSize);

  int produced = 0;
  int ignored = 0;
  // A null output buffer marks the input as additional data, which GCM requires before any
  // plaintext.
  if (EVP_EncryptUpdate(context.get(), nullptr, &ignored, bytes_of(identity), static_cast<int>(identity.size())) != 1)
    return err("recovery encryption failed");
  if (!plaintext.empty() && EVP_EncryptUpdate(context.get(), bytes_of(frame) + cipher_at, &produced, bytes_of(plaintext),
                                              static_cast<int>(plaintext.size())) != 1)
    return err("recovery encryption failed");
  int tail = 0;
  if (EVP_EncryptFinal_ex(context.get(), bytes_of(frame) + cipher_at + produced, &tail) != 1 ||
      static_cast<std::size_t>(produced + tail) != plaintext.size())
    return err("recovery encryption failed");
  // The tag exists only once the encryption has been finalized.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          bytes_of(frame) + cipher_at + plaintext.size()) != 1)
    return err("recovery encryption failed");
  return frame;
}

Result<std::string> seal_recovery_plaintext(const RecoveryKey& key, std::string_view identity, std::string_view plaintext) {
  RecoveryNonce nonce{};
  // A failed random source ends the seal, so the zero-filled initial nonce is never used.
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return err("recovery nonce unavailable");
  return seal_recovery_frame(key, identity, plaintext, nonce);
}

Result<std::string> seal_recovery_record(const RecoveryKey& key, std::string_view identity, const RecoveryRecord& record) {
  auto plaintext = serialize_recovery_record(record);
  if (!plaintext) return err(plaintext.error());
  return seal_recovery_plaintext(key, identity, *plaintext);
}

// Takes the frame without its length prefix. A body of exactly the minimum length is valid and
// opens to an empty plaintext.
Result<std::string> open_recovery_frame(const RecoveryKey& key, std::string_view identity, std::string_view body) {
  if (body.size() < kMinFrameLength || body.size() > kMaxFrameLength) return err("invalid recovery journal record");
  const auto nonce = body.substr(0, kNonceSize);
  const auto ciphertext = body.substr(kNonceSize, body.size() - kMinFrameLength);
  // EVP wants a writable tag buffer.
  std::string tag(body.substr(body.size() - kTagSize));

  auto context = new_context();
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.bytes.data(), bytes_of(nonce)) != 1)
    return err("invalid recovery key");

  std::string plaintext(ciphertext.size(), '\0');
  int produced = 0;
  int ignored = 0;
  if (EVP_DecryptUpdate(context.get(), nullptr, &ignored, bytes_of(identity), static_cast<int>(identity.size())) != 1)
    return err("recovery journal authentication failed");
  if (!ciphertext.empty() && EVP_DecryptUpdate(context.get(), bytes_of(plaintext), &produced, bytes_of(ciphertext),
                                               static_cast<int>(ciphertext.size())) != 1)
    return err("recovery journal authentication failed");
  // The expected tag has to be set before finalizing, which is where it is compared.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1)
    return err("recovery journal authentication failed");
  int tail = 0;
  if (EVP_DecryptFinal_ex(context.get(), bytes_of(plaintext) + produced, &tail) != 1) {
    // The bytes were decrypted before the tag was checked, so on a mismatch they are wiped and
    // never returned.
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    return err("recovery journal authentication failed");
  }
  plaintext.resize(static_cast<std::size_t>(produced + tail));
  return plaintext;
}

Result<RecoveryRecord> parse_recovery_record(std::string_view plaintext) {
  // The parser builds nested values without recursion, but copying and
  // comparing them recurses; deep nesting is refused before parsing.
  if (nesting_depth(plaintext, kMaxRecordNesting) > kMaxRecordNesting) return err(kTooDeep);
  try {
    return RecoveryRecord::parse(plaintext);
  } catch (const nlohmann::json::exception& e) {
    return err(e.what());
  }
}

Result<ScannedJournal> scan_recovery_journal(std::string_view bytes, const RecoveryKey& key, std::string_view identity) {
  ScannedJournal scanned;
  std::size_t at = 0;
  // `at` never passes the end, so the subtraction cannot wrap. One to three leftover bytes end the
  // loop as a torn tail.
  while (bytes.size() - at >= kFrameLengthSize) {
    const std::uint32_t length = read_length(bytes, at);
    if (length < kMinFrameLength || length > kMaxFrameLength) {
      // A power cut can leave zeros past the last frame that reached the
      // disk: that is a torn tail, not a damaged journal.
      if (only_zero_bytes(bytes.substr(at)) || torn_append(bytes, at, length)) break;
      return err("invalid recovery journal record");
    }
    // Comparing against the bytes left avoids adding an untested length to the offset.
    if (bytes.size() - at - kFrameLengthSize < length) break;  // torn tail
    auto plaintext = open_recovery_frame(key, identity, bytes.substr(at + kFrameLengthSize, length));
    if (!plaintext) {
      // The frame is long enough here, but a file that grew before its data arrived can hold zeros
      // in place of the frame's end.
      if (torn_append(bytes, at, length)) break;
      return err(plaintext.error());
    }
    auto record = parse_recovery_record(*plaintext);
    if (!record) return err(record.error());
    // A record that decrypts but cannot be parsed or merged fails the whole scan; it is not
    // treated as torn.
    if (auto merged = apply_recovery_record(scanned.state, *record); !merged) return err(merged.error());
    at += kFrameLengthSize + length;
  }
  // Frames of 100 and 80 bytes followed by 30 torn ones give 180, where the reader cuts the file.
  // An empty file gives 0 and a fresh state.
  scanned.whole_frames_end = at;
  return scanned;
}

}  // namespace briva::history
