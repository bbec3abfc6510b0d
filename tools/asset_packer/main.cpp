// briva-asset-packer <pages folder> <output folder> [--depfile FILE] [--quality N] [--threads N]
// Writes embedded_assets_index.cpp, embedded_assets_blob.S and
// embedded_assets_blob.bin into the output folder.
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "asset_packer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace briva::asset_packer;

// Written beside the target and renamed over it, so an interrupted run never
// leaves half a file that looks current.
bool write_file(const fs::path& file, const std::string& bytes) {
  const auto temporary = fs::path(file.string() + ".tmp");
  {
    // The inner scope closes the stream before the rename below, so the file is complete and no
    // longer held open when it takes its final name.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing pushes buffered bytes out so that a late failure such as a full disk is seen here.
    // A stream that never opened fails this same test.
    if (!out.flush()) {
      fmt::print(stderr, "briva-asset-packer: cannot write {}\n", temporary.string());
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temporary, file, ec);
  if (ec) {
    fmt::print(stderr, "briva-asset-packer: cannot write {}: {}\n", file.string(), ec.message());
    return false;
  }
  return true;
}

// Bad arguments exit with 2, failed packing or writing with 1.
int usage() {
  std::fputs("usage: briva-asset-packer <pages folder> <output folder> [--depfile FILE] [--quality 0-11] [--threads N]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> positional;
  std::optional<fs::path> depfile;
  PackOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& arg = args[i];
    // An option given last, with no value after it, misses this branch and ends in the usage
    // message through the "--" test below.
    if ((arg == "--depfile" || arg == "--quality" || arg == "--threads") && i + 1 < args.size()) {
      const auto& value = args[++i];
      // std::stoi and std::stoul throw on text that does not start with a number and on values out
      // of range.
      try {
        if (arg == "--depfile") depfile = fs::path(value);
        else if (arg == "--quality") options.quality = std::stoi(value);
        else options.threads = static_cast<unsigned>(std::stoul(value));
      } catch (const std::exception&) {
        return usage();
      }
    } else if (arg.starts_with("--")) {
      return usage();
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2 || options.quality < 0 || options.quality > 11) return usage();

  // Absolute paths keep the blob path written into the assembler file independent of the directory
  // a later build step runs in.
  const auto folder = fs::absolute(positional[0]);
  const auto out = fs::absolute(positional[1]);
  auto table = pack_folder(folder, options);
  if (!table) {
    fmt::print(stderr, "briva-asset-packer: {}\n", table.error());
    return 1;
  }
  std::error_code ec;
  // The error code is not read here: if the folder could not be made, the first write_file fails
  // and reports it.
  fs::create_directories(out, ec);
  const auto blob = blob_of(*table);
  const auto blob_file = out / "embedded_assets_blob.bin";
  const auto index_file = out / "embedded_assets_index.cpp";
  // The || chain stops at the first failure, so the index is written only once the blob and the
  // assembler file are in place.
  if (!write_file(blob_file, blob) || !write_file(out / "embedded_assets_blob.S", assembly_source(blob_file, sha256_hex(blob))) ||
      !write_file(index_file, index_source(*table))) {
    return 1;
  }
  // The depfile comes last and names the index as the output that depends on the inputs.
  if (depfile && !write_file(*depfile, depfile_text(index_file, table->inputs))) return 1;

  std::size_t unpacked = 0;
  for (const auto& file : table->files) unpacked += file.size;
  fmt::print("briva-asset-packer: {} files ({} scripts, {} pages), {} bytes packed from {}\n", table->files.size(),
             table->script_hashes.size(), table->pages.size(), blob.size(), unpacked);
  return 0;
}
