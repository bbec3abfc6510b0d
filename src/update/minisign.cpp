/*
 * Reads minisign public keys and signatures and checks a message against them with libsodium. Both
 * parsers take off an outer base64 layer if there is one, split the text into lines and cut the
 * decoded bytes into fixed fields, which verify_minisign then uses. trusted_comment_version only
 * splits text, so its answer counts for something only after verify_minisign has accepted the
 * signature that carries the comment.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace briva::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init gives 0 on the first start, 1 if the library was already running and -1 on failure,
// so both good cases pass. The static runs it once, and a failure is remembered as well.
bool sodium_ready() {
  static const bool ready = ::sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  text = trim(text);
  // Four characters give three bytes, and the extra three cover a short tail: a 56-character key
  // line gets room for 45 bytes and fills 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Line breaks inside the base64 are skipped. Because an end pointer is passed, libsodium reports
  // success even when it stops at a foreign character, so the end must also be compared with the
  // end of the text.
  if (::sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The views point into the given text, which must outlive them. A final newline adds no empty
// line, but a blank line in the middle is kept and counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto at = text.find('\n');
    auto line = text.substr(0, at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

Result<MinisignPublicKey> key_from_line(std::string_view line) {
  auto bytes = base64_decode(line);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key.
  if (!bytes || bytes->size() != 42) return err("invalid public key: the key line is not a minisign key");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return err("invalid public key: unsupported signature algorithm");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<MinisignPublicKey> key_from_file_text(std::string_view text) {
  auto lines = lines_of(trim(text));
  // Lines after the second are ignored.
  if (lines.size() < 2 || !starts_with(lines[0], kUntrusted)) return err("invalid public key: not a minisign public-key file");
  return key_from_line(lines[1]);
}

Result<MinisignSignature> signature_from_text(std::string_view text) {
  auto lines = lines_of(trim(text));
  if (lines.size() != 4) return err("invalid signature: expected four lines");
  if (!starts_with(lines[0], kUntrusted)) return err("invalid signature: missing untrusted comment");
  if (!starts_with(lines[2], kTrusted)) return err("invalid signature: missing trusted comment");
  auto sig = base64_decode(lines[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!sig || sig->size() != 74) return err("invalid signature: bad signature line");
  MinisignSignature s;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') s.prehashed = true;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') s.prehashed = false;
  else return err("invalid signature: unsupported signature algorithm");
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  // The prefix includes its space, so the comment starts right after it. Spaces at its end are
  // kept, since the global signature covers the exact bytes.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return err("invalid signature: bad trusted comment signature");
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view configured) {
  configured = trim(configured);
  if (configured.empty()) return err("no public key configured");
  // The phrase holds a space and a colon, which are not in the base64 alphabet, so finding it
  // means the text is not encoded.
  if (configured.find(kUntrusted) != std::string_view::npos) return key_from_file_text(configured);
  auto decoded = base64_decode(configured);
  if (!decoded) return err("invalid public key: not base64");
  // A whole key file cannot decode to 42 bytes, as its key line alone has 56 characters; this
  // length therefore means the bare key line.
  if (decoded->size() == 42) return key_from_line(configured);
  std::string_view text(reinterpret_cast<const char*>(decoded->data()), decoded->size());
  return key_from_file_text(text);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  text = trim(text);
  if (text.find(kUntrusted) != std::string_view::npos) return signature_from_text(text);
  auto decoded = base64_decode(text);
  if (!decoded) return err("invalid signature: neither a signature file nor its base64");
  return signature_from_text(std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
}

// For the bytes 01 02 03 04 05 06 07 08 the result is "0807060504030201".
std::string key_id_hex(const MinisignKeyId& id) {
  // minisign prints the id as a little-endian 64-bit number.
  std::string out;
  for (std::size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view message) {
  if (!sodium_ready()) return err("signature check unavailable: libsodium could not start");
  // Comparing the ids first gives a message that names both keys instead of a bare verification
  // failure. The decision itself rests on the two signature checks below.
  if (signature.key_id != key.key_id)
    return err(fmt::format("signature key id {} does not match the configured public key {}", key_id_hex(signature.key_id),
                           key_id_hex(key.key_id)));
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  int verified = -1;
  if (signature.prehashed) {
    // The unkeyed 64-byte hash stands in for the message: a prehashed signature was made over this
    // digest, so the file's own bytes would not verify.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    ::crypto_generichash(digest.data(), digest.size(), data, message.size(), nullptr, 0);
    verified = ::crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    verified = ::crypto_sign_verify_detached(signature.signature.data(), data, message.size(), key.key.data());
  }
  if (verified != 0) return err("signature verification failed");
  // The signed bytes are the 64 signature bytes followed directly by the comment. This ties the
  // comment to this one signature, so a comment taken from another signed file does not pass.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (::crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return err("trusted comment signature verification failed");
  return {};
}

// For "file:app version:1.2.0" the first field is passed over and the second gives "1.2.0". A
// second version field is refused even if it repeats the same value, and an empty value counts as
// none. The value is not checked as a semantic version here.
Result<std::string> trusted_comment_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string> version;
  std::size_t start = 0;
  // A separator at the very end leaves start equal to the size; that last field is empty and ends
  // the loop.
  while (start <= trusted_comment.size()) {
    auto end = trusted_comment.find_first_of(" \t", start);
    auto field = trusted_comment.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (starts_with(field, kField)) {
      if (version) return err("the signed comment names more than one version");
      version = std::string(field.substr(kField.size()));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!version || version->empty()) return err("the signed comment names no version");
  return *version;
}

}  // namespace briva::update
