/*
 * Picks the model file for the voice-activity gate by walking a fixed list of candidate paths and
 * returning the first acceptable one. Candidates under the resource folder need only exist, while
 * the one under the working folder must also match the expected digest. The hash is computed in
 * chunks with OpenSSL, and any failure there counts as a mismatch.
 */
#include "audio/vad_model_path.hpp"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "logging/log.hpp"
#include "platform/resource_dir.hpp"

#ifndef BRIVA_VAD_MODEL_SHA256
#error "BRIVA_VAD_MODEL_SHA256 names the shipped model's digest (set by the build)"
#endif

namespace briva::audio {
namespace {
constexpr std::string_view kVadModelPathTarget = "briva_assistant_lib::commands";
}

std::string_view shipped_vad_model_sha256() { return BRIVA_VAD_MODEL_SHA256; }

std::optional<std::string> file_sha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The deleter frees the context on every early return below.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> buffer(1 << 16);
  // The final read usually comes up short and sets the stream's fail state, yet its bytes still
  // count, so gcount is hashed before the loop tests the stream again. A file of 70000 bytes is
  // hashed as 65536 and then 4464.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) return std::nullopt;
  }
  // Reaching the end of the file also ends the loop; only a real read error sets bad, and a digest
  // of partial content must not be returned.
  if (in.bad()) return std::nullopt;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, so the byte 0xAF becomes "af". The digits are lower case because the
    // result is compared as plain text.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

std::optional<std::filesystem::path> find_vad_model_path(const VadModelSearch& search) {
  struct Candidate {
    std::filesystem::path path;
    bool trusted;
  };
  std::vector<Candidate> candidates;
  if (search.resource_dir) {
    candidates.push_back({*search.resource_dir / kVadModelFileName, true});
    candidates.push_back({*search.resource_dir / "resources" / kVadModelFileName, true});
  }
  // Comes last, so it is reached only when neither resource path has the file.
  if (search.current_dir) candidates.push_back({*search.current_dir / "resources" / kVadModelFileName, false});

  for (const auto& candidate : candidates) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(candidate.path, ec);
    log::info(kVadModelPathTarget, "vad model candidate", {{"path", candidate.path.string()}, {"exists", exists}});
    if (!exists) continue;
    // Hashing is skipped for resource candidates. An unreadable file gives nullopt, which never
    // equals a string, so it is passed over as well.
    if (!candidate.trusted && file_sha256(candidate.path) != search.working_dir_model_sha256) {
      log::warn(kVadModelPathTarget, "vad model candidate skipped: not the shipped model", {{"path", candidate.path.string()}});
      continue;
    }
    return candidate.path;
  }
  log::warn(kVadModelPathTarget, "no Silero VAD model found on any candidate path — VAD disabled");
  return std::nullopt;
}

std::optional<std::filesystem::path> find_vad_model_path() {
  VadModelSearch search;
  search.resource_dir = platform::program_resource_dir();
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // Without a known working folder its candidate is simply left out, and the search goes on with
  // the resource folder.
  if (!ec) search.current_dir = cwd;
  return find_vad_model_path(search);
}

}  // namespace briva::audio
