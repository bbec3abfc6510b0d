/*
 * Derives an owner's hash from the owner id and uses it to find the owner's journal key in the
 * credential store. A stored key is decoded and checked for length; when the store reports no
 * entry, a random key is generated and saved before it is handed out. The text forms of the key
 * sit in wrappers that clear them on scope exit.
 */
#include "history/recovery_key.hpp"

#include "base/base64.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace briva::history {

namespace {

// Clears a secret held in a string when it goes out of scope.
struct WipedText {
  std::string text;
  ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

std::string recovery_owner_hash(std::string_view owner_id) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(owner_id.data(), owner_id.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0xAF adds 'a', then 'f'.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

Result<RecoveryKey> obtain_recovery_key(platform::CredentialStore& store, std::string_view owner_hash) {
  auto entry = store.open(kRecoveryKeyService, owner_hash);
  if (!entry) return err("recovery key store unavailable: " + entry.error().text);
  auto stored = entry.value()->get_password();
  if (stored) {
    WipedText secret{std::move(stored.value())};
    auto decoded = decode_base64_standard(secret.text);
    if (!decoded) return err(decoded.error());
    WipedText bytes{std::move(decoded.value())};
    // The copy below writes into a fixed 32-byte array, so the length must match exactly.
    if (bytes.text.size() != 32) return err("invalid recovery key size");
    RecoveryKey key;
    std::copy(bytes.text.begin(), bytes.text.end(), reinterpret_cast<char*>(key.bytes.data()));
    return key;
  }
  // Only a missing entry leads on to creation; after another store failure, a new key could
  // replace one that existing journals still need.
  if (!stored.error().no_entry()) return err("recovery key store unavailable: " + stored.error().text);

  RecoveryKey key;
  if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) return err("recovery key generation failed");
  WipedText encoded{encode_base64_standard(
      std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()))};
  // Saved before it is returned, or journals sealed with it would be unreadable after a restart.
  if (auto saved = entry.value()->set_password(encoded.text); !saved) return err(saved.error().text);
  return key;
}

}  // namespace briva::history
