/*
 * Converts bytes of a named charset to UTF-8 through iconv in 4096-byte pieces, putting U+FFFD
 * where input cannot be decoded, so bad input shortens or marks the text but does not fail the
 * call.
 */
#include "platform/charset.hpp"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace briva::platform {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
}  // namespace

std::optional<std::string> convert_to_utf8(std::string_view bytes, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1))) return std::nullopt;

  std::string out;
  std::string buffer(4096, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    const std::size_t done = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer.data(), buffer.size() - dst_left);
    if (done != static_cast<std::size_t>(-1)) continue;
    // The buffer was full: iconv has already advanced in and in_left, so the next turn resumes
    // there.
    if (errno == E2BIG) continue;
    // An undecodable byte (EILSEQ) or a sequence cut off at the end (EINVAL).
    out += kReplacement;
    if (errno == EINVAL) break;
    // Stepping over one byte guarantees progress after EILSEQ.
    ++in;
    --in_left;
  }
  iconv_close(cd);
  return out;
}

}  // namespace briva::platform
