/*
 * Looks up built-in UI files by path, unpacks them with brotli and gathers the script and style
 * hashes for a page's policy. Both lookups are binary searches, so the entries and the page lists
 * must be sorted by path. `find` yields the entry that `packed` and `unpack` then use to locate
 * its bytes in the blob.
 */
#include "config/embedded_assets.hpp"

#include <brotli/decode.h>

#include <cstdint>

#include <fmt/format.h>

namespace briva::config {

const AssetEntry* AssetTable::find(std::string_view path) const noexcept {
  const auto found = std::ranges::lower_bound(entries_, path, {}, &AssetEntry::path);
  if (found == entries_.end() || found->path != path) return nullptr;
  return &*found;
}

std::span<const unsigned char> AssetTable::packed(const AssetEntry& entry) const noexcept {
  return {blob_ + entry.offset, entry.packed_size};
}

Result<std::string> AssetTable::unpack(const AssetEntry& entry) const {
  std::string bytes(entry.size, '\0');
  // Goes in as the room available and comes back as the count written. Output larger than
  // `entry.size` makes the decoder fail; smaller output is caught by comparing the count.
  std::size_t written = bytes.size();
  const auto in = packed(entry);
  // The one-shot decoder wants a writable pointer even for an empty output.
  char spare = 0;
  auto* out = bytes.empty() ? &spare : bytes.data();
  const auto result = BrotliDecoderDecompress(in.size(), in.data(), &written, reinterpret_cast<std::uint8_t*>(out));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || written != entry.size) {
    return err(fmt::format("embedded asset {} does not unpack to its {} bytes", entry.path, entry.size));
  }
  return bytes;
}

std::span<const PolicyHash> AssetTable::page_hashes(std::string_view page) const noexcept {
  const auto found = std::ranges::lower_bound(pages_, page, {}, &PageHashes::page);
  // A page without a list of its own gets an empty span, so `policy_hashes` then returns just the
  // global hashes.
  if (found == pages_.end() || found->page != page) return {};
  return found->hashes;
}

std::vector<PolicyHash> AssetTable::policy_hashes(std::string_view page) const {
  std::vector<PolicyHash> hashes(global_hashes_.begin(), global_hashes_.end());
  const auto own = page_hashes(page);
  hashes.insert(hashes.end(), own.begin(), own.end());
  return hashes;
}

}  // namespace briva::config
