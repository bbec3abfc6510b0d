#include "history/recovery_key.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>


namespace briva::history {

namespace {

int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Clears a secret held in a string when it goes out of scope.
struct WipedText {
  std::string text;
  ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

std::string encode_base64_standard(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < count; ++i) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (16 - 8 * i);
    for (std::size_t i = 0; i < 4; ++i) out += i <= count ? kAlphabet[(group >> (18 - 6 * i)) & 63U] : '=';
  }
  return out;
}

std::string recovery_owner_hash(std::string_view owner_id) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(owner_id.data(), owner_id.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

Result<std::string> decode_base64_standard(std::string_view text) {
  if (text.size() % 4 != 0) return err(fmt::format("invalid base64 length {}", text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[at + i];
      if (c == '=' && last && i >= 2) {
        ++padding;
        continue;
      }
      const int value = symbol_value(c);
      if (value < 0 || padding > 0) return err(fmt::format("invalid base64 symbol {} at offset {}", static_cast<int>(static_cast<unsigned char>(c)), at + i));
      group |= static_cast<std::uint32_t>(value) << (18 - 6 * i);
    }
    // Bits below the last whole byte must be zero.
    if ((padding == 1 && (group & 0xFFU) != 0) || (padding == 2 && (group & 0xFFFFU) != 0))
      return err(fmt::format("invalid base64 last symbol at offset {}", at + 3 - static_cast<std::size_t>(padding)));
    out += static_cast<char>((group >> 16) & 0xFFU);
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xFFU);
    if (padding < 1) out += static_cast<char>(group & 0xFFU);
  }
  return out;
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
    if (bytes.text.size() != 32) return err("invalid recovery key size");
    RecoveryKey key;
    std::copy(bytes.text.begin(), bytes.text.end(), reinterpret_cast<char*>(key.bytes.data()));
    return key;
  }
  if (!stored.error().no_entry()) return err("recovery key store unavailable: " + stored.error().text);

  RecoveryKey key;
  if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) return err("recovery key generation failed");
  WipedText encoded{encode_base64_standard(
      std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()))};
  if (auto saved = entry.value()->set_password(encoded.text); !saved) return err(saved.error().text);
  return key;
}

}  // namespace briva::history
