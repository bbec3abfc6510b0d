// Feeds arbitrary bytes to the journal reader. The first byte chooses how
// the rest is read:
//   even: the bytes of a journal file, as they are;
//   odd:  plaintexts separated by "\n", each sealed into a frame with the
//         test key (so JSON and merging are reached past authentication),
//         then whatever follows a 0x00 byte as a raw tail.
// A journal that reads must also survive compaction: its canonical records,
// sealed and read again, give the same recovery content.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "history/recovery_compaction.hpp"
#include "history/recovery_journal_format.hpp"
#include "history/recovery_state.hpp"

namespace {

using namespace briva::history;

constexpr std::string_view kIdentity = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08/0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c";

RecoveryKey fuzz_key() {
  RecoveryKey key;
  for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<unsigned char>(i + 1);
  return key;
}

RecoveryNonce nonce_for(std::size_t index) {
  RecoveryNonce nonce{};
  for (std::size_t i = 0; i < sizeof index; ++i) nonce[i] = static_cast<unsigned char>(index >> (8 * i));
  return nonce;
}

std::string sealed_journal(std::string_view input, const RecoveryKey& key) {
  std::string_view tail;
  if (const auto zero = input.find('\0'); zero != std::string_view::npos) {
    tail = input.substr(zero + 1);
    input = input.substr(0, zero);
  }
  std::string bytes;
  std::size_t index = 0;
  while (true) {
    const auto end = input.find('\n');
    auto frame = seal_recovery_frame(key, kIdentity, input.substr(0, end), nonce_for(index++));
    if (frame) bytes += *frame;
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  bytes.append(tail);
  return bytes;
}

[[noreturn]] void fail() { __builtin_trap(); }

void check_torn_tail(std::string_view bytes, std::size_t whole_end) {
  if (whole_end > bytes.size()) fail();
  const std::size_t rest = bytes.size() - whole_end;
  if (rest < kFrameLengthSize) return;
  // Zeros a power cut left past the last frame are a torn tail too.
  const auto tail = bytes.substr(whole_end);
  if (tail.find_first_not_of('\0') == std::string_view::npos) return;
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < kFrameLengthSize; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[whole_end + i])) << (8 * i);
  if (length > kMaxFrameLength) fail();
  // An incomplete frame with a valid length.
  if (length >= kMinFrameLength && rest - kFrameLengthSize < length) return;
  // Or an append torn by a power cut: zeros from inside the frame (its
  // length field, for a length below the minimum) to the end of the file,
  // which ends within one largest frame, rounded up to a 4 KiB block.
  const std::size_t extent = kFrameLengthSize + (length >= kMinFrameLength ? length : 0);
  if (tail.find_last_not_of('\0') + 1 >= extent) fail();
  const std::size_t furthest = whole_end + kFrameLengthSize + kMaxFrameLength;
  if (bytes.size() > (furthest + 4095) / 4096 * 4096) fail();
}

void check_compaction(const RecoveryState& state, const RecoveryKey& key) {
  auto records = compacted_records(state);
  if (!records) fail();
  std::string bytes;
  std::size_t index = 0;
  for (const auto& record : *records) {
    auto plaintext = serialize_recovery_record(record);
    // Only a draft tail can outgrow a record (channels are added to its
    // tokens); such a state is not compared.
    if (!plaintext) return;
    auto frame = seal_recovery_frame(key, kIdentity, *plaintext, nonce_for(index++));
    if (!frame) fail();
    bytes += *frame;
  }
  auto replayed = scan_recovery_journal(bytes, key, kIdentity);
  if (!replayed || replayed->whole_frames_end != bytes.size() || !same_recovery_content(replayed->state, state)) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const RecoveryKey key = fuzz_key();
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string bytes = (data[0] & 1) != 0 ? sealed_journal(input, key) : std::string(input);

  auto scanned = scan_recovery_journal(bytes, key, kIdentity);
  if (!scanned) return 0;
  check_torn_tail(bytes, scanned->whole_frames_end);
  check_compaction(scanned->state, key);
  return 0;
}
