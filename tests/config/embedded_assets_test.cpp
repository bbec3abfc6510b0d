// The table built into this binary from the pages' build output, served by
// the program's page source.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <set>

#include "asset_packer.hpp"
#include "config/app_context.hpp"
#include "config/embedded_assets.hpp"
#include "config/nonce_placeholders.hpp"
#include "config/page_server.hpp"

namespace briva::test {
namespace {

using config::embedded_assets;

// Kept in sorted order, because the tests compare it with the table's entries in sequence.
const std::vector<std::string> kPages = {"/center-guide.html", "/home.html", "/index.html", "/meeting-prompt.html"};

// The same two extensions whose files the packer puts on the shared script list.
bool is_script(std::string_view path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

// Returns the stored bytes, with nonce placeholders still in place, where serve returns the
// finished response. A failure is reported and gives an empty string.
std::string unpack(std::string_view path) {
  const auto* entry = embedded_assets().find(path);
  EXPECT_NE(entry, nullptr) << path;
  if (!entry) return {};
  auto bytes = embedded_assets().unpack(*entry);
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  return bytes.ok() ? *bytes : std::string();
}

// The page source is built once, on first use, and shared by the tests; the requests are made as
// the window home.
shell::PageResponse serve(std::string path) {
  static const auto source = config::page_source(embedded_assets());
  return source(shell::PageRequest{"home", std::move(path)});
}

// An empty result means the response carries no policy header.
std::string policy_of(const shell::PageResponse& response) {
  for (const auto& [key, value] : response.headers)
    if (key == "Content-Security-Policy") return value;
  return {};
}

TEST(EmbeddedAssets, HoldsTheFourPagesUnderTheAssetsFolder) {
  for (const auto& page : kPages) EXPECT_NE(embedded_assets().find(page), nullptr) << page;
  std::vector<std::string> pages;
  for (const auto& entry : embedded_assets().entries()) {
    EXPECT_TRUE(entry.path.starts_with("/")) << entry.path;
    if (entry.path.ends_with(".html")) pages.emplace_back(entry.path);
  }
  EXPECT_EQ(pages, kPages) << "pages stand at the top; everything else lies under /assets/";
  // Every page has its own hash list, and only pages do.
  std::vector<std::string> listed;
  // Pages and entries have to be in the same order, as the lists are compared item by item.
  for (const auto& page : embedded_assets().pages()) listed.emplace_back(page.page);
  EXPECT_EQ(listed, pages);
}

TEST(EmbeddedAssets, EveryEntryUnpacksToItsSize) {
  for (const auto& entry : embedded_assets().entries()) {
    auto bytes = embedded_assets().unpack(entry);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(bytes->size(), entry.size) << entry.path;
  }
}

// Hashes the body that is actually served, so a change made to a script anywhere between packing
// and serving would show up as a mismatch. Multisets are used so that two scripts with equal text
// need two listed hashes.
TEST(EmbeddedAssets, EveryServedScriptMatchesAHashAndEveryHashAScript) {
  std::multiset<std::string> served;
  std::size_t scripts = 0;
  for (const auto& entry : embedded_assets().entries()) {
    if (!is_script(entry.path)) continue;
    ++scripts;
    const auto response = serve(std::string(entry.path));
    ASSERT_EQ(response.status, 200u) << entry.path;
    EXPECT_EQ(response.content_type, "text/javascript; charset=utf-8") << entry.path;
    served.insert(asset_packer::sha256_source(response.body));
  }
  // Without this check, a table holding no scripts and no hashes would pass as two equal empty
  // sets.
  EXPECT_GT(scripts, 0u);
  std::multiset<std::string> listed;
  for (const auto& hash : embedded_assets().global_hashes()) {
    EXPECT_EQ(hash.kind, config::HashKind::script);
    EXPECT_EQ(hash.source.size(), 53u) << hash.source;
    listed.emplace(hash.source);
  }
  EXPECT_EQ(served, listed);
}

// The table itself matches exact paths: no default page, no case folding, no resolving of "..".
// Falling back to a page is left to the page source, tested further down.
TEST(EmbeddedAssets, LooksUpUnknownPathsAsNothing) {
  for (const auto path : {"", "/", "index.html", "/index", "/INDEX.HTML", "/index.html/", "/assets", "/assets/",
                          "/assets/missing.js", "/../index.html", "/w/token/index.html"}) {
    EXPECT_EQ(embedded_assets().find(path), nullptr) << path;
  }
}

// The first group of every match of `pattern` in `text`, in order.
std::vector<std::string> all_captures(std::string_view text, const RE2& pattern) {
  std::vector<std::string> found;
  // Each match moves this view past the text it consumed, which is how the loop advances. A
  // pattern that can match empty text would never end it.
  re2::StringPiece rest(text.data(), text.size());
  std::string capture;
  while (RE2::FindAndConsume(&rest, pattern, &capture)) found.push_back(capture);
  return found;
}

// A nonce works only when the header and the tag carry the same value, so a page whose two sides
// differ would lose its styles.
TEST(EmbeddedAssets, PagesCarryTheCompletedPolicyWithNoncesEqualInHeaderAndBody) {
  const std::string configured(config::kSecurityPolicy);
  const RE2 header_nonce(R"('nonce-(\d+)')");
  const RE2 body_nonce(R"re(nonce="(\d+)")re");
  for (const auto& page : kPages) {
    const auto response = serve(page);
    ASSERT_EQ(response.status, 200u) << page;
    EXPECT_EQ(response.content_type, "text/html; charset=utf-8");
    const auto policy = policy_of(response);
    // Hashes and nonces may only add to the configured policy, which has to remain unchanged at
    // the front.
    EXPECT_TRUE(policy.starts_with(configured)) << policy;
    EXPECT_EQ(policy.find("default-src"), std::string::npos) << policy;
    EXPECT_EQ(response.body.find(config::kStyleNoncePlaceholder), std::string::npos) << page;
    EXPECT_EQ(response.body.find(config::kScriptNoncePlaceholder), std::string::npos) << page;

    // Every listed hash is present once, after 'self'.
    const auto script_src = policy.find("; script-src 'self'");
    for (const auto& hash : embedded_assets().policy_hashes(page)) {
      const auto at = policy.find(hash.source);
      EXPECT_NE(at, std::string::npos) << page << " lacks " << hash.source;
      EXPECT_GT(at, script_src);
    }
    // The page's inline scripts are exactly its own list.
    std::vector<std::string> own;
    for (const auto& hash : embedded_assets().page_hashes(page)) own.emplace_back(hash.source);
    // Runs the packer's scan again over the stored page, so the list built into the program has to
    // agree with the page it belongs to.
    EXPECT_EQ(asset_packer::prepare_page(unpack(page)).inline_script_hashes, own) << page;

    auto in_header = all_captures(policy, header_nonce);
    auto in_body = all_captures(response.body, body_nonce);
    // Header and body may name the nonces in different orders, so both lists are sorted. Repeats
    // are kept, which means the counts have to agree too.
    std::ranges::sort(in_header);
    std::ranges::sort(in_body);
    EXPECT_EQ(in_header, in_body) << page;
  }
}

// Nonces differ per response, so pages are compared with them blanked.
std::string without_nonces(const std::string& html) {
  // Accepts any quoted value, so it blanks the digits of a served page as well as the placeholder
  // of a stored one.
  static const RE2 nonce(R"(nonce="[^"]*")");
  std::string blanked = html;
  RE2::GlobalReplace(&blanked, nonce, "nonce=\"\"");
  return blanked;
}

// Unknown routes answer 200 with the overlay page instead of an error, and that fallback needs its
// policy header as well. A path such as /home finds home.html without the extension, and a
// trailing slash makes no difference.
TEST(EmbeddedAssets, TheRootAndUnknownRoutesServeTheOverlayPage) {
  const auto overlay = without_nonces(unpack("/index.html"));
  for (const auto* path : {"/", "", "/meetings/42", "/index", "/settings/"}) {
    const auto response = serve(path);
    EXPECT_EQ(response.status, 200u) << path;
    EXPECT_EQ(without_nonces(response.body), overlay) << path;
    EXPECT_FALSE(policy_of(response).empty()) << path;
  }
  EXPECT_EQ(without_nonces(serve("/home").body), without_nonces(unpack("/home.html")));
  EXPECT_EQ(without_nonces(serve("/center-guide/").body), without_nonces(unpack("/center-guide.html")));
}

}  // namespace
}  // namespace briva::test
