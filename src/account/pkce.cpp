/*
 * Draws the verifier and state of a sign-in run from OpenSSL's random generator and derives the
 * challenge from the verifier. The challenge must be computed from the very string that is later
 * sent as the verifier, since the server repeats the hash. A failed draw is returned as an error,
 * and no partly filled value leaves these functions.
 */
#include "account/pkce.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

#include "base/base64.hpp"

namespace briva::account {

namespace {

constexpr std::string_view kVerifierAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
constexpr std::size_t kVerifierLength = 96;
constexpr std::size_t kStateBytes = 32;

Status random_bytes(unsigned char* out, std::size_t count) {
  // RAND_bytes reports success only as 1; after any other result the buffer must not be used.
  if (RAND_bytes(out, static_cast<int>(count)) != 1) return err("secure random generator unavailable");
  return {};
}

}  // namespace

Result<std::string> make_code_verifier() {
  static_assert(kVerifierAlphabet.size() == 66);
  // Bytes of 198 and above are thrown away so that every character is
  // equally likely (198 = 3 * 66).
  constexpr unsigned kUsable = 3 * kVerifierAlphabet.size();
  std::string verifier;
  verifier.reserve(kVerifierLength);
  // On average 64 * 198 / 256 = 49.5 bytes of a pool are usable, so 96 characters usually take two
  // or three draws.
  std::array<unsigned char, 64> pool{};
  while (verifier.size() < kVerifierLength) {
    if (auto drawn = random_bytes(pool.data(), pool.size()); !drawn) return Error{drawn.error()};
    for (unsigned char byte : pool) {
      if (byte >= kUsable) continue;
      // Bytes 1, 67 and 133 all give "B": each character has exactly three source bytes.
      verifier += kVerifierAlphabet[byte % kVerifierAlphabet.size()];
      if (verifier.size() == kVerifierLength) break;
    }
  }
  return verifier;
}

std::string code_challenge_s256(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return encode_base64url_no_pad(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<std::string> make_oauth_state() {
  std::array<unsigned char, kStateBytes> bytes{};
  if (auto drawn = random_bytes(bytes.data(), bytes.size()); !drawn) return Error{drawn.error()};
  return encode_base64url_no_pad(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace briva::account
