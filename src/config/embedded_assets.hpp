#pragma once
// The UI's files, built into the program: every file of the pages' build
// output compressed with brotli, the SHA-256 sources of every script for the
// pages' Content-Security-Policy, and each page's own hash list. The table is
// static data: finding an entry allocates nothing and nothing is set up at
// start, so it can be read from any thread at any time.
#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace briva::config {

enum class HashKind { script, style };

// One source of a policy directive: "'sha256-<base64 digest>'".
struct PolicyHash {
  HashKind kind;
  std::string_view source;
};

struct AssetEntry {
  std::string_view path;     // "/index.html", "/assets/app-1a2b3c4d.js"
  std::size_t offset;        // of the compressed bytes in the blob
  std::size_t packed_size;   // compressed
  std::size_t size;          // unpacked
};

struct PageHashes {
  std::string_view page;
  std::span<const PolicyHash> hashes;
};

// Lookup relies on entries sorted by path, each path once.
constexpr bool strictly_sorted(std::span<const AssetEntry> entries) {
  return std::ranges::adjacent_find(entries, [](const AssetEntry& a, const AssetEntry& b) {
           return !(a.path < b.path);
         }) == entries.end();
}
constexpr bool strictly_sorted(std::span<const PageHashes> pages) {
  return std::ranges::adjacent_find(pages, [](const PageHashes& a, const PageHashes& b) {
           return !(a.page < b.page);
         }) == pages.end();
}

class AssetTable {
 public:
  constexpr AssetTable(std::span<const AssetEntry> entries, const unsigned char* blob,
                       std::span<const PolicyHash> global_hashes, std::span<const PageHashes> pages)
      : entries_(entries), blob_(blob), global_hashes_(global_hashes), pages_(pages) {}

  // The entry at exactly this path, or null.
  const AssetEntry* find(std::string_view path) const noexcept;
  std::span<const AssetEntry> entries() const noexcept { return entries_; }
  std::span<const unsigned char> packed(const AssetEntry& entry) const noexcept;
  // The file's own bytes. Fails only when the built table is damaged.
  Result<std::string> unpack(const AssetEntry& entry) const;

  std::span<const PolicyHash> global_hashes() const noexcept { return global_hashes_; }
  // The page's own list; empty for a path that is not a page.
  std::span<const PolicyHash> page_hashes(std::string_view page) const noexcept;
  // What a page's policy lists: the global hashes, then the page's own.
  std::vector<PolicyHash> policy_hashes(std::string_view page) const;
  std::span<const PageHashes> pages() const noexcept { return pages_; }

 private:
  std::span<const AssetEntry> entries_;
  const unsigned char* blob_;
  std::span<const PolicyHash> global_hashes_;
  std::span<const PageHashes> pages_;
};

// The table built from the UI's build output when the program was built.
const AssetTable& embedded_assets() noexcept;

}  // namespace briva::config
