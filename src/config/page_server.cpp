/*
 * Turns a window's request into a response from the embedded table. The request path is resolved
 * to an entry, the entry is unpacked and its content type chosen; anything but an ".html" file is
 * returned at that point. For a page, `complete_page` parses the configured policy, writes nonces
 * into the text, adds the same nonces and the page's hashes to the policy and serialises it into
 * the response header. Each failure along the way is logged and answered with a plain 404 or 500.
 */
#include "config/page_server.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "config/app_context.hpp"
#include "config/nonce_placeholders.hpp"
#include "logging/log.hpp"

namespace briva::config {

namespace {

constexpr std::string_view kTarget = "briva_assistant_lib::config::page_server";
constexpr std::string_view kIndexPage = "/index.html";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because `std::equal` reads as many characters from `b` as `a`
  // has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool iends_with(std::string_view text, std::string_view suffix) {
  // The size test keeps the subtraction from wrapping when the text is shorter than the suffix.
  return text.size() >= suffix.size() && iequals(text.substr(text.size() - suffix.size()), suffix);
}

struct Signature {
  std::string_view prefix;
  std::string_view type;
};

std::optional<std::string_view> type_by_signature(std::string_view bytes) {
  using namespace std::string_view_literals;
  // The `sv` suffix keeps the full length of prefixes that contain zero bytes. As a plain literal,
  // the TrueType prefix would end at its first byte and become empty, and an empty prefix matches
  // every file.
  static constexpr std::array<Signature, 8> kSignatures{{
      {"wOF2"sv, "font/woff2"},
      {"wOFF"sv, "font/woff"},
      {"\x00\x01\x00\x00"sv, "font/ttf"},
      {"OTTO"sv, "font/otf"},
      {"\x89PNG\r\n\x1a\n"sv, "image/png"},
      {"\xff\xd8\xff"sv, "image/jpeg"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
  }};
  for (const auto& signature : kSignatures) {
    if (bytes.starts_with(signature.prefix)) return signature.type;
  }
  // WebP's marks sit on both sides of the RIFF length.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

struct Extension {
  std::string_view suffix;
  std::string_view type;
};

// Order does not matter, since no suffix here ends with another: "a.json" does not end in ".js",
// nor does "a.mjs".
constexpr std::array<Extension, 17> kExtensions{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".png", "image/png"},
    {".webp", "image/webp"},
    {".jpg", "image/jpeg"},
    {".gif", "image/gif"},
}};

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

bool is_policy_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_policy_space(text[i])) ++i;
    const auto start = i;
    while (i < text.size() && !is_policy_space(text[i])) ++i;
    // Trailing whitespace leaves `start` at the end of the text; the test keeps that from adding
    // an empty word.
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// Splits at ";" and takes the first word of each piece as the name: "base-uri 'self'; form-action
// 'self'" gives two directives with one source each.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  while (!policy.empty()) {
    const auto end = policy.find(';');
    auto words = split_words(policy.substr(0, end));
    // Without another ";" the rest becomes empty, which ends the loop.
    policy = end == std::string_view::npos ? std::string_view{} : policy.substr(end + 1);
    // A doubled or trailing ";" yields a piece without words; skipping it also protects the
    // `front()` below.
    if (words.empty()) continue;
    Directive directive{std::move(words.front()), {}};
    directive.sources.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
    directives.push_back(std::move(directive));
  }
  return directives;
}

std::string serialise_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) out += " " + source;
  }
  return out;
}

// Replaces every placeholder in order of appearance with a fresh nonce.
Result<std::vector<std::uint64_t>> fill_nonces(std::string& text, std::string_view placeholder, const NonceSource& nonces) {
  std::vector<std::uint64_t> used;
  std::size_t at = 0;
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    // An empty `NonceSource` counts as a failed one. On failure the text may be partly filled, so
    // the caller must discard it, as `complete_page` does.
    const auto nonce = nonces ? nonces() : std::nullopt;
    if (!nonce) return err("no random nonce available");
    const auto digits = std::to_string(*nonce);
    text.replace(at, placeholder.size(), digits);
    // Continues behind the digits just written, so each occurrence gets a nonce of its own and the
    // search does not rescan the replacement.
    at += digits.size();
    used.push_back(*nonce);
  }
  return used;
}

void extend_directive(std::vector<Directive>& directives, std::string_view name, const std::vector<std::uint64_t>& nonces,
                      std::span<const PolicyHash> hashes, HashKind kind) {
  const bool any_hash = std::ranges::any_of(hashes, [kind](const PolicyHash& h) { return h.kind == kind; });
  // With nothing to add, the policy stays as configured. Creating the directive anyway would
  // restrict the page to 'self' where the policy had set no such rule.
  if (nonces.empty() && !any_hash) return;
  auto found = std::ranges::find_if(directives, [name](const Directive& d) { return iequals(d.name, name); });
  if (found == directives.end()) {
    directives.push_back({std::string(name), {}});
    // `push_back` may move the elements, so the iterator is taken afresh.
    found = directives.end() - 1;
  }
  auto& sources = found->sources;
  // Added only when absent, so a directive created just above begins with it and a configured one
  // does not list it twice.
  if (std::ranges::none_of(sources, [](const std::string& s) { return iequals(s, "'self'"); })) {
    sources.emplace_back("'self'");
  }
  // Uses the same decimal form that `fill_nonces` wrote into the text: nonce 7 appears as "7"
  // there and as 'nonce-7' here. The browser compares the two, so they must stay alike.
  for (const auto nonce : nonces) sources.push_back(fmt::format("'nonce-{}'", nonce));
  for (const auto& hash : hashes) {
    if (hash.kind == kind) sources.emplace_back(hash.source);
  }
}

shell::PageResponse plain(unsigned status, std::string_view text) {
  return {status, "text/plain; charset=utf-8", std::string(text), {}};
}

}  // namespace

std::optional<std::uint64_t> random_nonce() {
  std::array<unsigned char, sizeof(std::uint64_t)> bytes{};
  // OpenSSL returns 1 on success only; with any other result the buffer must not be used.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  std::uint64_t value = 0;
  // Byte order is irrelevant, as the value serves only as a random number.
  std::memcpy(&value, bytes.data(), bytes.size());
  return value;
}

// "/settings/" is tried as "/settings", "/settings.html", "/settings/index.html" and then
// "/index.html". The last candidate means that a request for a missing image or script also gets
// the overlay page rather than a 404.
const AssetEntry* resolve_request_path(const AssetTable& assets, std::string_view request_path) {
  std::string path(request_path);
  // Drops one slash only. "/" becomes empty here and so turns into the index page on the next
  // line.
  if (path.ends_with('/')) path.pop_back();
  if (path.empty()) path = kIndexPage;
  if (!path.starts_with('/')) path.insert(0, "/");
  for (const auto& candidate : {path, path + ".html", path + "/index.html", std::string(kIndexPage)}) {
    if (const auto* entry = assets.find(candidate)) return entry;
  }
  return nullptr;
}

std::string_view content_type_for(std::string_view path, std::string_view bytes) {
  // Content wins over the name: PNG data stored as "a.jpg" is served as "image/png".
  if (const auto by_signature = type_by_signature(bytes)) return *by_signature;
  for (const auto& extension : kExtensions) {
    if (iends_with(path, extension.suffix)) return extension.type;
  }
  return "application/octet-stream";
}

Result<CompletedPage> complete_page(std::string text, std::string_view configured_policy,
                                    std::span<const PolicyHash> hashes, const NonceSource& nonces) {
  auto directives = parse_policy(configured_policy);
  // The text is filled before the directives are extended, because the nonces that go into the
  // policy are known only afterwards.
  auto script_nonces = fill_nonces(text, kScriptNoncePlaceholder, nonces);
  if (!script_nonces) return Error{script_nonces.error()};
  auto style_nonces = fill_nonces(text, kStyleNoncePlaceholder, nonces);
  if (!style_nonces) return Error{style_nonces.error()};
  extend_directive(directives, "script-src", *script_nonces, hashes, HashKind::script);
  extend_directive(directives, "style-src", *style_nonces, hashes, HashKind::style);
  return CompletedPage{std::move(text), serialise_policy(directives)};
}

// Keeps a pointer to the table, not a copy, so the table must outlive the server and every copy of
// it.
PageServer::PageServer(const AssetTable& assets, std::string security_policy, NonceSource nonces)
    : assets_(&assets), security_policy_(std::move(security_policy)), nonces_(std::move(nonces)) {}

shell::PageResponse PageServer::operator()(const shell::PageRequest& request) const {
  const auto* entry = resolve_request_path(*assets_, request.path);
  // Reached only when the table lacks even "/index.html", the last fallback.
  if (!entry) {
    log::warn(kTarget, "page server: no page for the request", {{"window", request.window_label}, {"path", request.path}});
    return plain(404, "not found");
  }
  auto bytes = assets_->unpack(*entry);
  if (!bytes) {
    log::error(kTarget, "page server: embedded asset damaged", {{"path", std::string(entry->path)}, {"error", log::ErrorText{bytes.error()}}});
    return plain(500, "internal error");
  }
  // The type is worked out before the bytes are moved into a response, since the signature check
  // reads them.
  const auto type = std::string(content_type_for(entry->path, *bytes));
  // Files other than pages go out without a policy header and with their bytes untouched.
  if (!entry->path.ends_with(".html")) return {200, type, std::move(*bytes), {}};

  // Hashes are looked up by the entry's path, not the requested one, so a request that fell back
  // to "/index.html" gets that page's list.
  auto page = complete_page(std::move(*bytes), security_policy_, assets_->policy_hashes(entry->path), nonces_);
  if (!page) {
    log::error(kTarget, "page server: page policy not completed", {{"path", std::string(entry->path)}, {"error", log::ErrorText{page.error()}}});
    return plain(500, "internal error");
  }
  return {200, type, std::move(page->text), {{"Content-Security-Policy", std::move(page->policy)}}};
}

// The returned function owns its server and policy text but still refers to `assets`.
std::function<shell::PageResponse(const shell::PageRequest&)> page_source(const AssetTable& assets) {
  return PageServer(assets, std::string(kSecurityPolicy));
}

}  // namespace briva::config
