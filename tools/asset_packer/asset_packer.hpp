#pragma once
// Turns the pages' build output into the program's embedded asset table:
// every file compressed with brotli, the SHA-256 source of every script, each
// page's inline-script hashes, and the style-nonce placeholder in each page's
// inline style elements. Writes the sources the program is built from: a
// C++ index of sorted entries and an assembler file that pulls the
// compressed bytes in with an include-binary directive.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace briva::asset_packer {

// The symbol the assembler file defines and the index refers to.
inline constexpr std::string_view kBlobSymbol = "briva_embedded_assets_blob";

// "'sha256-<standard base64 of the digest>'"
std::string sha256_source(std::string_view bytes);

struct PreparedPage {
  std::string html;                           // with the style-nonce placeholders
  std::vector<std::string> inline_script_hashes;  // in order of appearance
};
// Hashes every non-empty inline script (as the browser sees its text, with
// line breaks normalised) and gives every inline style element the
// style-nonce placeholder as its nonce attribute.
PreparedPage prepare_page(std::string_view html);

struct PackedFile {
  std::string path;    // "/index.html", "/assets/app-1a2b3c4d.js"
  std::string packed;  // one brotli stream
  std::size_t size;    // unpacked
};
struct PageList {
  std::string page;
  std::vector<std::string> hashes;
};
struct PackedTable {
  std::vector<PackedFile> files;           // sorted by path
  std::vector<std::string> script_hashes;  // one per script file, in path order
  std::vector<PageList> pages;             // one per page, sorted by path
  std::vector<std::filesystem::path> inputs;  // every file and folder read
};

struct PackOptions {
  int quality = 11;      // brotli quality, 0-11
  unsigned threads = 0;  // 0: one per core
};
// Fails when the folder is missing or has no "index.html" (the fallback page).
Result<PackedTable> pack_folder(const std::filesystem::path& folder, const PackOptions& options);

// The compressed bytes of all files, in table order.
std::string blob_of(const PackedTable& table);
// The C++ index: entries, hashes and page lists as constant data.
std::string index_source(const PackedTable& table);
// The assembler file; the digest names the blob's content so that no cache
// mistakes a new blob for an old one behind the same path.
std::string assembly_source(const std::filesystem::path& blob_file, std::string_view blob_digest);
// A make-style dependency file: the output depends on every input.
std::string depfile_text(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs);

// One brotli stream of the bytes; the path picks the encoder's mode.
Result<std::string> brotli_compress(const std::string& path, std::string_view bytes, int quality);

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace briva::asset_packer
