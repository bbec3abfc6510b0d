#pragma once
// The identifying headers of a backend call and the device fingerprint.
#include <optional>
#include <string>
#include <string_view>

#include "net/http_request.hpp"

namespace briva::account {

// X-Client-OS and X-Client-Arch (from the platform layer), X-App-Version and,
// when known, X-Device-Fingerprint, in this order.
net::HttpRequest& apply_client_headers(net::HttpRequest& request);

// 64 lower-case hexadecimal digits, or none. Computed once per process from
// the machine identifier; concurrent first callers wait for that one
// computation and absence is kept too.
const std::optional<std::string>& device_fingerprint();

// The fingerprint of an identifier text: trimmed (Unicode white space),
// ASCII letters lower-cased, prefixed with "briva-device-v1:", SHA-256 as
// hexadecimal. None for a missing, invalid (not UTF-8) or blank text.
std::optional<std::string> fingerprint_from_machine_id(const std::optional<std::string>& machine_id);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace briva::account
