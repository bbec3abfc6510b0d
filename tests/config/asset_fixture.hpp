#pragma once
// An asset table built in memory the way the generated index lays it out,
// from the packer's own output: tests read it through the same AssetTable.
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "asset_packer.hpp"
#include "config/embedded_assets.hpp"

namespace briva::test {

class AssetFixture {
 public:
  explicit AssetFixture(const asset_packer::PackedTable& packed) {
    for (const auto& file : packed.files) {
      entries_.push_back({keep(file.path), blob_.size(), file.packed.size(), file.size});
      blob_ += file.packed;
    }
    for (const auto& hash : packed.script_hashes) global_.push_back({config::HashKind::script, keep(hash)});
    for (const auto& page : packed.pages) {
      auto& list = page_lists_.emplace_back();
      for (const auto& hash : page.hashes) list.push_back({config::HashKind::script, keep(hash)});
      pages_.push_back({keep(page.page), list});
    }
    build();
  }

  // Files packed as they are, with no page or script processing.
  static AssetFixture of_files(const std::vector<std::pair<std::string, std::string>>& files) {
    asset_packer::PackedTable packed;
    for (const auto& [path, bytes] : files) {
      auto compressed = asset_packer::brotli_compress(path, bytes, 5);
      EXPECT_TRUE(compressed.ok()) << path;
      packed.files.push_back({path, compressed.ok() ? *compressed : std::string(), bytes.size()});
    }
    std::ranges::sort(packed.files, {}, &asset_packer::PackedFile::path);
    return AssetFixture(packed);
  }

  AssetFixture(const AssetFixture& other) = delete;
  AssetFixture(AssetFixture&& other) noexcept
      : strings_(std::move(other.strings_)),
        blob_(std::move(other.blob_)),
        entries_(std::move(other.entries_)),
        global_(std::move(other.global_)),
        page_lists_(std::move(other.page_lists_)),
        pages_(std::move(other.pages_)) {
    build();
  }

  const config::AssetTable& table() const { return *table_; }
  // Lets a test damage or resize an entry after the fact.
  std::string& blob() { return blob_; }
  std::vector<config::AssetEntry>& entries() { return entries_; }
  void add_global_hash(config::HashKind kind, std::string source) {
    global_.push_back({kind, keep(std::move(source))});
    build();
  }
  void rebuild() { build(); }

 private:
  std::string_view keep(std::string text) { return strings_.emplace_back(std::move(text)); }
  void build() {
    table_.emplace(entries_, reinterpret_cast<const unsigned char*>(blob_.data()), global_, pages_);
  }

  std::deque<std::string> strings_;  // stable addresses for the views
  std::string blob_;
  std::vector<config::AssetEntry> entries_;
  std::vector<config::PolicyHash> global_;
  std::deque<std::vector<config::PolicyHash>> page_lists_;
  std::vector<config::PageHashes> pages_;
  std::optional<config::AssetTable> table_;
};

}  // namespace briva::test
