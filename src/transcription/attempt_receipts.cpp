/*
 * Creates the ids that name one attempt and judges whether a relay frame or a receipt proves
 * something about that attempt. An id from new_attempt_id is later compared in two spellings: with
 * hyphens against `attempt_id`, and without them against `stream_id`. The checks keep no state and
 * read JSON fields through pointers that are null when a field is absent. Error frames go through
 * parse_attempt_receipt, while bare receipts go through validate_attempt_receipt or
 * receipt_is_open.
 */
#include "transcription/attempt_receipts.hpp"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "history/recovery_state.hpp"
#include "transcription/frame_fields.hpp"

namespace briva::transcription {

namespace {
// An absent field fails, and so does a negative number, a fraction or a number written as a
// string.
bool is_unsigned(const nlohmann::json* value) { return value != nullptr && value->is_number_unsigned(); }
std::optional<std::string> text_of(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}
}  // namespace

RandomBytes system_random_bytes() {
  return [](unsigned char* out, std::size_t size) {
    // RAND_bytes returns 1 only on success. Throwing on anything else keeps an id from being built
    // out of the zeroed buffer.
    if (RAND_bytes(out, static_cast<int>(size)) != 1) throw std::runtime_error("random bytes unavailable");
  };
}

std::string new_attempt_id(const RandomBytes& random) {
  std::array<unsigned char, 16> bytes{};
  random(bytes.data(), bytes.size());
  // The high half of byte 6 becomes 4, the UUID version: 0xAB turns into 0x4B. Byte 8 gets the
  // variant bits 10, so 0xFF turns into 0xBF and its first digit is 8, 9, a or b.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(kHex[bytes[i] >> 4]);
    id.push_back(kHex[bytes[i] & 0x0F]);
  }
  return id;
}

bool stream_id_matches_attempt(const nlohmann::json* stream_id, std::string_view attempt_id) {
  if (stream_id == nullptr || !stream_id->is_string()) return false;
  std::string compact;
  // Only the attempt id is stripped, so a `stream_id` that itself contains hyphens does not match.
  for (char c : attempt_id)
    if (c != '-') compact.push_back(c);
  return stream_id->get_ref<const std::string&>() == compact;
}

bool parse_attempt_receipt(const nlohmann::json& frame, const std::optional<std::string>& expected_attempt_id) {
  if (!is_text(member(frame, "type"), "error")) return false;
  const nlohmann::json* receipt = member(frame, "attempt_receipt");
  const nlohmann::json* receipt_attempt = receipt ? member(*receipt, "attempt_id") : nullptr;
  // A string `attempt_id` in the receipt selects the strict form for good: a mismatch below
  // returns false and does not fall back to the older form.
  if (receipt_attempt != nullptr && receipt_attempt->is_string()) {
    const auto& attempt = receipt_attempt->get_ref<const std::string&>();
    if (!is_text(member(*receipt, "protocol"), kAttemptProtocol)) return false;
    if (!is_text(member(*receipt, "state"), "partial_aborted")) return false;
    if (!is_unsigned(member(*receipt, "saved_tokens")) || !is_unsigned(member(*receipt, "received_audio_ms"))) return false;
    if (expected_attempt_id && *expected_attempt_id != attempt) return false;
    if (!stream_id_matches_attempt(member(frame, "stream_id"), attempt)) return false;
    if (!is_text(member(frame, "timeline"), "capture-v2")) return false;
    // The key must be present in the frame, but its value may be null; text_of then yields no
    // revision, as it does when the receipt lacks the field.
    const nlohmann::json* cleared = member(frame, "content_cleared_at");
    if (cleared == nullptr) return false;
    return history::clear_revisions_equal(text_of(cleared), text_of(member(*receipt, "content_cleared_at")));
  }
  if (expected_attempt_id) return false;
  const nlohmann::json* persisted = member(frame, "transcript_persisted");
  const nlohmann::json* stream_id = member(frame, "stream_id");
  return persisted != nullptr && persisted->is_boolean() && persisted->get<bool>() && is_unsigned(member(frame, "frame_seq")) &&
         stream_id != nullptr && stream_id->is_string();
}

Result<bool> validate_attempt_receipt(const nlohmann::json& receipt, std::string_view attempt_id) {
  if (!is_text(member(receipt, "protocol"), kAttemptProtocol) || !is_text(member(receipt, "attempt_id"), attempt_id))
    return err(std::string(kReceiptIdentityMismatch));
  const nlohmann::json* saved = member(receipt, "saved_tokens");
  // State and count must agree: "complete_with_results" with 0 tokens, or "complete_empty" with 3,
  // ends in the not-confirmed error. A false result is still a success, so callers test the Result
  // before its value.
  if (is_text(member(receipt, "state"), "complete_with_results") && is_unsigned(saved) && saved->get<std::uint64_t>() > 0)
    return true;
  if (is_text(member(receipt, "state"), "complete_empty") && is_unsigned(saved) && saved->get<std::uint64_t>() == 0) return false;
  return err(std::string(kCompletionNotConfirmed));
}

bool receipt_is_open(const nlohmann::json& receipt, std::string_view attempt_id) {
  return is_text(member(receipt, "protocol"), kAttemptProtocol) && is_text(member(receipt, "attempt_id"), attempt_id) &&
         is_text(member(receipt, "state"), "open");
}

}  // namespace briva::transcription
