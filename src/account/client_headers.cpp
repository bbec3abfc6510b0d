/*
 * Describes the machine and the program to the backend in request headers. The device header
 * carries a SHA-256 made by fingerprint_from_machine_id, which device_fingerprint calls once and
 * keeps; apply_client_headers reads the kept value on each request and leaves the header out when
 * there is none.
 */
#include "account/client_headers.hpp"

#include <openssl/sha.h>

#include <algorithm>

#include "account/backend_config.hpp"
#include "base/utf8_text.hpp"
#include "platform/machine_id.hpp"
#include "platform/services.hpp"

namespace briva::account {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  hex.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char b : digest) {
    // High four bits first, so the byte 0x4F adds "4f".
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 0xF];
  }
  return hex;
}

std::optional<std::string> fingerprint_from_machine_id(const std::optional<std::string>& machine_id) {
  if (!machine_id || !is_valid_utf8(*machine_id)) return std::nullopt;
  auto text = trim_white_space(*machine_id);
  if (text.empty()) return std::nullopt;
  // Only A to Z change, whatever the locale, so "AB-1" and "ab-1" give the same hash; bytes of
  // multi-byte characters pass through.
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return sha256_hex("briva-device-v1:" + text);
}

const std::optional<std::string>& device_fingerprint() {
  static const std::optional<std::string> fingerprint = fingerprint_from_machine_id(platform::machine_id());
  return fingerprint;
}

net::HttpRequest& apply_client_headers(net::HttpRequest& request) {
  const auto system = platform::system_info();
  request.with_header_value("X-Client-OS", system.os)
      .with_header_value("X-Client-Arch", system.arch)
      .with_static_header("X-App-Version", app_version());
  if (const auto& fingerprint = device_fingerprint()) request.with_header_value("X-Device-Fingerprint", *fingerprint);
  return request;
}

}  // namespace briva::account
