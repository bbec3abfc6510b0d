#pragma once
// minisign public keys and signatures, verified with libsodium (Ed25519;
// BLAKE2b-512 for prehashed signatures). The trusted comment is signed too,
// so the version it names cannot be changed without the secret key.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace briva::update {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": signs BLAKE2b-512 of the file; "Ed": the file itself
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// Accepts the configured forms: base64 of a public-key file (two lines), the
// file's text itself, or its bare key line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view configured);

// Accepts the text of a ".minisig" file or that text in base64.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_hex(const MinisignKeyId& id);

// Checks the key id, the signature over `message` and the signature over the
// trusted comment.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view message);

// The value of the one "version:<v>" field of a trusted comment (fields are
// separated by spaces, as minisign writes "timestamp:… file:…").
Result<std::string> trusted_comment_version(std::string_view trusted_comment);

}  // namespace briva::update
