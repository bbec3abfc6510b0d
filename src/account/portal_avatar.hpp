#pragma once
// The requests of the account portal that its JSON allow-list does not
// cover: the profile picture (multipart upload and removal) and the
// portal's public translation catalogues.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace briva::account {

inline constexpr std::size_t kMaxAvatarBase64Chars = 2'796'208;
inline constexpr std::size_t kMaxAvatarBytes = 2'097'152;  // 2 MiB

// The picture's bytes after the MIME, length and decoding checks, in that
// order; nothing is decoded when the text alone is too long.
Result<std::string> checked_avatar_bytes(std::string_view mime, std::string_view data_base64);

// One of the nine catalogue locales, exact spelling.
bool is_portal_catalog_locale(std::string_view locale);

}  // namespace briva::account
