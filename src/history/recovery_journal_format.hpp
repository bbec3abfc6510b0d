#pragma once
// The bytes of a recovery journal: a plain run of frames, no header.
//
//   offset 0       4  L, unsigned 32-bit little-endian = 12 + n + 16
//   offset 4      12  nonce, fresh for every record
//   offset 16      n  AES-256-GCM ciphertext of the record's compact JSON
//   offset 16+n   16  authentication tag
//
// The additional authenticated data is the journal identity
// ("<owner hash>/<meeting id>"), so a record cannot be moved into another
// meeting's or owner's journal.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "history/recovery_state.hpp"

namespace briva::history {

inline constexpr std::size_t kFrameLengthSize = 4;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::uint32_t kMinFrameLength = kNonceSize + kTagSize;  // 28
inline constexpr std::uint32_t kMaxFrameLength = 1'000'000;
inline constexpr std::size_t kMaxRecordBytes = kMaxFrameLength - kMinFrameLength;  // 999,972
inline constexpr std::uint64_t kMaxJournalBytes = 134'217'728;                      // 128 MiB
// Records nest at most this deep; deeper JSON is refused by the reader, so
// the writer refuses it too and never writes a record it could not read.
inline constexpr std::size_t kMaxRecordNesting = 127;

// The per-owner key. Wiped from memory when destroyed.
struct RecoveryKey {
  std::array<unsigned char, 32> bytes{};
  RecoveryKey() = default;
  explicit RecoveryKey(const std::array<unsigned char, 32>& value) : bytes(value) {}
  RecoveryKey(const RecoveryKey&) = default;
  RecoveryKey& operator=(const RecoveryKey&) = default;
  ~RecoveryKey();
};

using RecoveryNonce = std::array<unsigned char, kNonceSize>;

// Compact JSON of a record; "recovery record exceeds its size limit" above
// 999,972 bytes, the parser's refusal for nesting the reader would refuse.
Result<std::string> serialize_recovery_record(const RecoveryRecord& record);

// One whole frame around `plaintext` with the given nonce.
Result<std::string> seal_recovery_frame(const RecoveryKey& key, std::string_view identity, std::string_view plaintext,
                                        const RecoveryNonce& nonce);
// One whole frame around `plaintext` with a fresh random nonce.
Result<std::string> seal_recovery_plaintext(const RecoveryKey& key, std::string_view identity, std::string_view plaintext);
// One whole frame of `record` with a fresh random nonce.
Result<std::string> seal_recovery_record(const RecoveryKey& key, std::string_view identity, const RecoveryRecord& record);

// The plaintext of one frame's body (nonce, ciphertext, tag: L bytes).
Result<std::string> open_recovery_frame(const RecoveryKey& key, std::string_view identity, std::string_view body);

// Parses a plaintext as JSON; errors carry the parser's message.
Result<RecoveryRecord> parse_recovery_record(std::string_view plaintext);

struct ScannedJournal {
  RecoveryState state;
  // End of the last whole frame; bytes past it are a torn tail.
  std::size_t whole_frames_end = 0;
};

// Replays a journal's bytes from a fresh state. A length out of range,
// a frame that fails authentication or parsing, or a record that does not
// merge fails the whole journal; only a torn tail is left out: an incomplete
// last frame, 1 to 3 stray bytes, nothing but zero bytes after the last
// whole frame, or a last frame that fails and holds only zeros from some
// point inside it to the end of the file (an append whose first bytes
// reached the disk; the zeros may run on to a block boundary).
Result<ScannedJournal> scan_recovery_journal(std::string_view bytes, const RecoveryKey& key, std::string_view identity);

}  // namespace briva::history
