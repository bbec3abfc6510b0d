#include "asset_packer.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "config/nonce_placeholders.hpp"

namespace briva::asset_packer {

namespace fs = std::filesystem;

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool matches_at(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - std::min(at, text.size()) < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

// "<script" is the script tag only when the name ends there.
bool tag_at(std::string_view text, std::size_t at, std::string_view open) {
  if (!matches_at(text, at, open)) return false;
  const auto after = at + open.size();
  return after == text.size() || is_html_space(text[after]) || text[after] == '/' || text[after] == '>';
}

struct TagEnd {
  std::size_t end;  // just past '>', or the text's end
  bool has_src;
};

// Reads the attributes of a start tag from just after its name.
TagEnd read_attributes(std::string_view text, std::size_t i) {
  bool has_src = false;
  const auto n = text.size();
  while (i < n) {
    while (i < n && (is_html_space(text[i]) || text[i] == '/')) ++i;
    if (i >= n) break;
    if (text[i] == '>') return {i + 1, has_src};
    const auto name_start = i;
    while (i < n && !is_html_space(text[i]) && text[i] != '/' && text[i] != '>' && text[i] != '=') ++i;
    if (i == name_start) ++i;  // a stray '=' starts a name of its own
    std::string name;
    for (auto c : text.substr(name_start, i - name_start)) name.push_back(ascii_lower(c));
    if (name == "src") has_src = true;
    while (i < n && is_html_space(text[i])) ++i;
    if (i < n && text[i] == '=') {
      ++i;
      while (i < n && is_html_space(text[i])) ++i;
      if (i < n && (text[i] == '"' || text[i] == '\'')) {
        const auto close = text.find(text[i], i + 1);
        i = close == std::string_view::npos ? n : close + 1;
      } else {
        while (i < n && !is_html_space(text[i]) && text[i] != '>') ++i;
      }
    }
  }
  return {n, has_src};
}

// Where the raw text of a script or style element ends.
std::size_t raw_text_end(std::string_view text, std::size_t from, std::string_view close) {
  for (auto at = from; at < text.size(); ++at) {
    if (text[at] == '<' && tag_at(text, at, close)) return at;
  }
  return text.size();
}

// The parser turns CR LF and lone CR into LF before a script sees its text.
std::string normalise_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const auto written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::array<unsigned char, 32> sha256(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

bool has_extension(const std::string& path, std::initializer_list<std::string_view> extensions) {
  std::string lower;
  for (auto c : path) lower.push_back(ascii_lower(c));
  return std::ranges::any_of(extensions, [&](std::string_view e) { return lower.ends_with(e); });
}

bool is_page(const std::string& path) { return has_extension(path, {".html"}); }
bool is_script(const std::string& path) { return has_extension(path, {".js", ".mjs"}); }

BrotliEncoderMode mode_for(const std::string& path) {
  if (has_extension(path, {".woff2", ".woff", ".ttf", ".otf"})) return BROTLI_MODE_FONT;
  if (has_extension(path, {".html", ".js", ".mjs", ".css", ".svg", ".json", ".txt", ".map"})) return BROTLI_MODE_TEXT;
  return BROTLI_MODE_GENERIC;
}

// A window no larger than the file keeps the decoder's buffer small.
int window_bits_for(std::size_t size) {
  int bits = BROTLI_MIN_WINDOW_BITS;
  while (bits < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << bits) < size + 16) ++bits;
  return bits;
}

}  // namespace

Result<std::string> brotli_compress(const std::string& path, std::string_view bytes, int quality) {
  auto bound = BrotliEncoderMaxCompressedSize(bytes.size());
  if (bound == 0) bound = bytes.size() + 1024;
  std::string out(bound, '\0');
  std::size_t written = out.size();
  if (!BrotliEncoderCompress(quality, window_bits_for(bytes.size()), mode_for(path), bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &written,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return err("brotli could not compress " + path);
  }
  out.resize(written);
  return out;
}

namespace {

Result<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return err("cannot open " + file.string());
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return err("cannot read " + file.string());
  return bytes;
}

// A C++ string literal; octal escapes cannot swallow a following digit the
// way hex escapes do.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (const auto c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      out += fmt::format("\\{:03o}", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string hash_array(std::string_view name, const std::vector<std::string>& hashes) {
  if (hashes.empty()) return fmt::format("constexpr std::array<PolicyHash, 0> {}{{}};\n", name);
  std::string out = fmt::format("constexpr std::array<PolicyHash, {}> {}{{{{\n", hashes.size(), name);
  for (const auto& hash : hashes) out += fmt::format("    {{HashKind::script, {}}},\n", literal(hash));
  return out + "}};\n";
}

std::string depfile_escape(const std::string& path) {
  std::string out;
  for (const auto c : path) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

}  // namespace

std::string sha256_source(std::string_view bytes) {
  const auto digest = sha256(bytes);
  return "'sha256-" + base64(digest.data(), digest.size()) + "'";
}

std::string sha256_hex(std::string_view bytes) {
  std::string out;
  for (const auto byte : sha256(bytes)) out += fmt::format("{:02x}", byte);
  return out;
}

PreparedPage prepare_page(std::string_view html) {
  PreparedPage page;
  std::size_t i = 0;
  std::size_t copied = 0;
  const auto copy_to = [&](std::size_t end) {
    page.html.append(html.substr(copied, end - copied));
    copied = end;
  };
  while (i < html.size()) {
    if (html[i] != '<') {
      ++i;
    } else if (html.substr(i).starts_with("<!--")) {
      const auto close = html.find("-->", i + 2);
      i = close == std::string_view::npos ? html.size() : close + 3;
    } else if (tag_at(html, i, "<script")) {
      const auto tag = read_attributes(html, i + 7);
      const auto end = raw_text_end(html, tag.end, "</script");
      const auto text = html.substr(tag.end, end - tag.end);
      if (!tag.has_src && !text.empty()) page.inline_script_hashes.push_back(sha256_source(normalise_line_breaks(text)));
      i = end;
    } else if (tag_at(html, i, "<style")) {
      // The first of two same-named attributes counts, so ours goes first.
      copy_to(i + 6);
      page.html += fmt::format(" nonce=\"{}\"", config::kStyleNoncePlaceholder);
      const auto tag = read_attributes(html, i + 6);
      i = raw_text_end(html, tag.end, "</style");
    } else {
      ++i;
    }
  }
  copy_to(html.size());
  return page;
}

Result<PackedTable> pack_folder(const fs::path& folder, const PackOptions& options) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return err(fmt::format("the pages' build output {} is missing: build the pages first (scripts/build.sh ui)",
                           folder.string()));
  }
  PackedTable table;
  table.inputs.push_back(folder);
  std::vector<std::pair<std::string, fs::path>> found;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec)) {
      table.inputs.push_back(it->path());
    } else if (it->is_regular_file(ec)) {
      found.emplace_back("/" + it->path().lexically_relative(folder).generic_string(), it->path());
      table.inputs.push_back(it->path());
    }
  }
  if (ec) return err(fmt::format("cannot list {}: {}", folder.string(), ec.message()));
  std::ranges::sort(found);
  if (std::ranges::none_of(found, [](const auto& f) { return f.first == "/index.html"; })) {
    return err(fmt::format("{} has no index.html: build the pages first (scripts/build.sh ui)", folder.string()));
  }

  std::vector<std::string> contents;
  for (const auto& [path, file] : found) {
    auto bytes = read_file(file);
    if (!bytes) return Error{bytes.error()};
    if (is_page(path)) {
      auto page = prepare_page(*bytes);
      *bytes = std::move(page.html);
      table.pages.push_back({path, std::move(page.inline_script_hashes)});
    } else if (is_script(path)) {
      table.script_hashes.push_back(sha256_source(*bytes));
    }
    table.files.push_back({path, {}, bytes->size()});
    contents.push_back(std::move(*bytes));
  }

  // Compression at the highest quality is the slow part; files go to all cores.
  std::vector<std::string> errors(contents.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (auto i = next++; i < contents.size(); i = next++) {
      auto packed = brotli_compress(table.files[i].path, contents[i], options.quality);
      if (packed) table.files[i].packed = std::move(*packed);
      else errors[i] = packed.error();
    }
  };
  const auto threads = std::max(1u, options.threads ? options.threads : std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < std::min<std::size_t>(threads, contents.size()); ++t) workers.emplace_back(work);
  work();
  for (auto& worker : workers) worker.join();
  for (const auto& error : errors) {
    if (!error.empty()) return err(error);
  }
  return table;
}

std::string blob_of(const PackedTable& table) {
  std::string blob;
  for (const auto& file : table.files) blob += file.packed;
  return blob;
}

std::string index_source(const PackedTable& table) {
  std::string out =
      "// Generated by briva-asset-packer from the pages' build output; do not edit.\n"
      "#include <array>\n\n"
      "#include \"config/embedded_assets.hpp\"\n\n";
  out += fmt::format("extern \"C\" const unsigned char {}[];\n\n", kBlobSymbol);
  out += "namespace briva::config {\nnamespace {\n\n";
  out += fmt::format("constexpr std::array<AssetEntry, {}> kEntries{{{{\n", table.files.size());
  std::size_t offset = 0;
  for (const auto& file : table.files) {
    out += fmt::format("    {{{}, {}, {}, {}}},\n", literal(file.path), offset, file.packed.size(), file.size);
    offset += file.packed.size();
  }
  out += "}};\n\n";
  out += hash_array("kGlobalHashes", table.script_hashes);
  for (std::size_t i = 0; i < table.pages.size(); ++i) out += hash_array(fmt::format("kPage{}Hashes", i), table.pages[i].hashes);
  if (table.pages.empty()) {
    out += "constexpr std::array<PageHashes, 0> kPages{};\n";
  } else {
    out += fmt::format("constexpr std::array<PageHashes, {}> kPages{{{{\n", table.pages.size());
    for (std::size_t i = 0; i < table.pages.size(); ++i) {
      out += fmt::format("    {{{}, kPage{}Hashes}},\n", literal(table.pages[i].page), i);
    }
    out += "}};\n";
  }
  out += "\nstatic_assert(strictly_sorted(kEntries));\nstatic_assert(strictly_sorted(kPages));\n\n";
  out += fmt::format("constinit const AssetTable kTable{{kEntries, {}, kGlobalHashes, kPages}};\n\n", kBlobSymbol);
  out += "}  // namespace\n\nconst AssetTable& embedded_assets() noexcept { return kTable; }\n\n}  // namespace briva::config\n";
  return out;
}

std::string assembly_source(const fs::path& blob_file, std::string_view blob_digest) {
  std::string quoted;
  for (const auto c : blob_file.string()) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return fmt::format(
      "/* Generated by briva-asset-packer; do not edit. Blob sha256 {0} */\n"
      "  .section .rodata.{1},\"a\",@progbits\n"
      "  .globl {1}\n"
      "  .type {1}, @object\n"
      "  .balign 16\n"
      "{1}:\n"
      // Split: ccache refuses to cache a source that names the directive.
      "  .inc" "bin \"{2}\"\n"
      "  .byte 0\n"
      "  .size {1}, . - {1}\n"
      "  .section .note.GNU-stack,\"\",@progbits\n",
      blob_digest, kBlobSymbol, quoted);
}

std::string depfile_text(const fs::path& output, const std::vector<fs::path>& inputs) {
  std::string out = depfile_escape(output.string()) + ":";
  for (const auto& input : inputs) out += " \\\n  " + depfile_escape(input.string());
  return out + "\n";
}

}  // namespace briva::asset_packer
