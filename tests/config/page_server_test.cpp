// The page server over small tables: fallbacks, content types, the completed
// policy and its nonces, and the error responses.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fstream>
#include <set>

#include "asset_fixture.hpp"
#include "config/app_context.hpp"
#include "config/nonce_placeholders.hpp"
#include "config/page_server.hpp"
#include "support/test_shell.hpp"

namespace briva::test {
namespace {

using config::complete_page;
using config::content_type_for;
using config::HashKind;
using config::PageServer;
using config::PolicyHash;

// Builds small asset tables, from literals or from a packed temporary folder, and checks how a
// request path turns into a response. The path is resolved to a table entry, the entry is
// unpacked, a content type is chosen, and a page also gets a completed Content-Security-Policy
// whose nonces match those written into its body. Lookup, path resolution, content_type_for and
// complete_page are tested directly, and the same steps are then tested together through
// PageServer. Tests that compare nonce text pass counting_nonces to keep it predictable, while
// StyledPage leaves the server its default random source.
const std::string kPolicy(config::kSecurityPolicy);

// Nonces 1, 2, 3, ... so that tests can name them.
config::NonceSource counting_nonces() {
  // The counter lives behind a shared_ptr, so copies of the returned source continue one sequence
  // instead of each restarting. The increment comes before the read, which makes the first nonce
  // 1. A new call to counting_nonces starts again from 1.
  auto next = std::make_shared<std::uint64_t>(0);
  return [next] { return ++*next; };
}

// Every request made through this helper carries the same first field, "main", so differences
// between responses come from the path and the server alone.
shell::PageResponse get(const PageServer& server, std::string path) {
  return server(shell::PageRequest{"main", std::move(path)});
}

// Compares names exactly, including case, and returns the first match. An absent header gives
// nullopt, which keeps "no policy was sent" distinct from "an empty policy was sent".
std::optional<std::string> header(const shell::PageResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return value;
  return std::nullopt;
}

TEST(AssetTable, FindsExactPathsOnly) {
  auto fixture = AssetFixture::of_files(
      {{"/a.js", "a"}, {"/assets/m.css", "m"}, {"/index.html", "i"}, {"/z.txt", "z"}});
  const auto& table = fixture.table();
  // Looks up the first, the last and the middle paths of the table, so that a search that misses
  // either end would show.
  for (const auto* path : {"/a.js", "/assets/m.css", "/index.html", "/z.txt"}) {
    const auto* entry = table.find(path);
    ASSERT_NE(entry, nullptr) << path;
    EXPECT_EQ(entry->path, path);
  }
  // These are near misses: an empty path, a missing slash, other case, a prefix, an added slash or
  // space, and names that would sort before or after the real ones. They are string_views because
  // one has an embedded NUL: "/index.html" is 11 characters, so a length of 12 keeps the NUL that
  // a C string would drop.
  for (const auto path : {std::string_view(""), std::string_view("/"), std::string_view("index.html"),
                          std::string_view("/INDEX.HTML"), std::string_view("/index.htm"), std::string_view("/index.html/"),
                          std::string_view("/index.html "), std::string_view("/index.html\0", 12), std::string_view("/0"),
                          std::string_view("/zz"), std::string_view("/assets"), std::string_view("/assets/")}) {
    EXPECT_EQ(table.find(path), nullptr) << path;
  }
}

TEST(AssetTable, ReportsDamagedEntriesInsteadOfServingThem) {
  auto fixture = AssetFixture::of_files({{"/index.html", std::string(200, 'x')}, {"/b.js", "const b = 1;"}});
  auto& entries = fixture.entries();
  // Entries are ordered by path, not by the order given to of_files, so index 0 is "/b.js" and
  // index 1 is "/index.html".
  entries[0].size += 1;  // "/b.js" claims a byte more than it unpacks to
  // Flips bits in the second packed byte of "/index.html". The blob is addressed through the
  // entry's offset, since the packed files share one buffer.
  fixture.blob()[entries[1].offset + 1] ^= 0x5a;
  // The table is fetched again after the rebuild, so the lookups below see the altered entries and
  // bytes.
  fixture.rebuild();
  const auto& table = fixture.table();
  EXPECT_FALSE(table.unpack(*table.find("/b.js")).ok());
  const auto damaged = table.unpack(*table.find("/index.html"));
  // Brotli data carries no checksum, so a changed byte may still unpack into something. The check
  // therefore accepts either a failure or different content, and rules out just a success that
  // returns the original 200 bytes.
  EXPECT_FALSE(damaged.ok() && *damaged == std::string(200, 'x'));

  PageServer server(table, kPolicy, counting_nonces());
  // The path does resolve here, so the answer is 500 for an entry that cannot be unpacked, not the
  // 404 given when no entry is found.
  EXPECT_EQ(get(server, "/b.js").status, 500u);
}

TEST(AssetTable, PolicyHashesAreTheGlobalListThenThePagesOwn) {
  asset_packer::PackedTable packed;
  // The files are compressed from empty text because this test looks at nothing but paths and hash
  // lists.
  for (const auto* path : {"/a.html", "/index.html"}) packed.files.push_back({path, *asset_packer::brotli_compress(path, "", 1), 0});
  packed.script_hashes = {"'sha256-G1'", "'sha256-G2'"};
  // One page has a hash of its own and the other has an empty list, so the two results differ by
  // exactly 'sha256-P1'.
  packed.pages = {{"/a.html", {"'sha256-P1'"}}, {"/index.html", {}}};
  AssetFixture fixture(packed);
  const auto sources = [](const std::vector<PolicyHash>& hashes) {
    std::vector<std::string_view> out;
    for (const auto& h : hashes) out.push_back(h.source);
    return out;
  };
  EXPECT_EQ(sources(fixture.table().policy_hashes("/a.html")),
            (std::vector<std::string_view>{"'sha256-G1'", "'sha256-G2'", "'sha256-P1'"}));
  EXPECT_EQ(sources(fixture.table().policy_hashes("/index.html")),
            (std::vector<std::string_view>{"'sha256-G1'", "'sha256-G2'"}));
  // A page the table does not know still gets the global hashes, the same result as a known page
  // with an empty list.
  EXPECT_EQ(sources(fixture.table().policy_hashes("/nope.html")),
            (std::vector<std::string_view>{"'sha256-G1'", "'sha256-G2'"}));
  // page_hashes returns the page's own part alone, without the global list, so a path with no page
  // record gives an empty result.
  EXPECT_TRUE(fixture.table().page_hashes("/b.js").empty());
}

class Fallbacks : public ::testing::Test {
 protected:
  // "/index.html" is the overlay page that ends the fallback chain. The asset folder has no index
  // of its own, so a missing asset goes all the way to the overlay page.
  AssetFixture fixture_ = AssetFixture::of_files({
      {"/index.html", "<p>overlay</p>"},
      {"/home.html", "<p>home</p>"},
      {"/docs/index.html", "<p>docs</p>"},
      {"/assets/app-1a2b3c4d.js", "export {};"},
  });
};

TEST_F(Fallbacks, ResolveThePathThenHtmlThenIndexThenTheOverlayPage) {
  // For "/home/" the trailing slash is dropped, "/home" is not found, and "/home.html" matches.
  // For "/docs" neither the path nor "/docs.html" exists, so "/docs/index.html" is taken. Paths
  // are matched literally: case, a query string and percent escapes are kept, so such requests
  // miss and end at the overlay page. The embedded NUL row has length 11 (5 + 1 + 5) and must not
  // be cut to "/home", which would find the home page.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"//", "/index.html"},
      {"/index.html", "/index.html"},
      {"/home.html", "/home.html"},
      {"/home", "/home.html"},
      {"/home/", "/home.html"},
      {"/home.html/", "/home.html"},
      {"home.html", "/home.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/assets/app-1a2b3c4d.js", "/assets/app-1a2b3c4d.js"},
      {"/meetings/42", "/index.html"},
      {"/settings/general/", "/index.html"},
      {"/assets/missing-00000000.js", "/index.html"},
      {"/HOME.html", "/index.html"},
      {"/home.html?tab=1", "/index.html"},
      {"/../index.html", "/index.html"},
      {"/%2e%2e/etc/passwd", "/index.html"},
      {std::string("/home\0.html", 11), "/index.html"},
      {"/\xff\xfe", "/index.html"},
  };
  for (const auto& [request, expected] : cases) {
    const auto* entry = config::resolve_request_path(fixture_.table(), request);
    // ASSERT is needed before the dereference below. With "/index.html" in the table, a null
    // result is never right for these requests.
    ASSERT_NE(entry, nullptr) << request;
    EXPECT_EQ(entry->path, expected) << request;
  }
}

TEST_F(Fallbacks, ServeTheOverlayPageForRoutesAndTheBareOrigin) {
  PageServer server(fixture_.table(), kPolicy, counting_nonces());
  // "/home/settings" shows that a route below an existing page does not fall back to that page; it
  // gets the overlay page with status 200, like an unknown route.
  for (const auto* path : {"/", "", "/meetings/42", "/home/settings"}) {
    const auto response = get(server, path);
    EXPECT_EQ(response.status, 200u) << path;
    EXPECT_EQ(response.body, "<p>overlay</p>") << path;
    EXPECT_EQ(response.content_type, "text/html; charset=utf-8") << path;
    EXPECT_TRUE(header(response, "Content-Security-Policy").has_value()) << path;
  }
  EXPECT_EQ(get(server, "/home").body, "<p>home</p>");
  EXPECT_EQ(get(server, "/docs/").body, "<p>docs</p>");
}

TEST(PageServer, AnswersAnErrorWhenNothingAndNoOverlayPageExists) {
  // There is no "/index.html" in this table, so the last fallback has nothing to return.
  auto fixture = AssetFixture::of_files({{"/home.html", "<p>home</p>"}, {"/a.css", "p{}"}});
  PageServer server(fixture.table(), kPolicy, counting_nonces());
  const auto missing = get(server, "/meetings/42");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_FALSE(missing.body.empty());
  // The error body is not one of the table's pages and is sent without a policy header.
  EXPECT_FALSE(header(missing, "Content-Security-Policy").has_value());
  EXPECT_EQ(get(server, "/").status, 404u);
  // A missing overlay page affects just the paths that need it; files that resolve are still
  // served.
  EXPECT_EQ(get(server, "/home").status, 200u);
  EXPECT_EQ(get(server, "/a.css").body, "p{}");
}

TEST(ContentType, SignatureBeatsExtension) {
  const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
  // The explicit length keeps the bytes after the first NUL: 4 for RIFF, 4 for the size, 4 for
  // WEBP and 4 for the chunk name make 16. Without it the WEBP mark, which tells this format from
  // other RIFF files, would be lost.
  const std::string webp = std::string("RIFF\x24\0\0\0WEBPVP8 ", 16);
  const std::string woff2 = "wOF2\0\1\0\0";
  const std::string woff = "wOFF\0\1\0\0";
  // This signature begins with a NUL, so without the length of 8 the string would be empty.
  const std::string ttf = std::string("\0\1\0\0\0\x0e\0\x80", 8);
  // Rows that pair known bytes with a foreign extension, such as PNG bytes under ".txt", prove
  // that the bytes win. Later rows have no recognised signature and depend on the extension, whose
  // case is ignored. "/assets/js" has no dot and therefore no extension, so it gets the generic
  // binary type.
  const struct {
    const char* path;
    std::string bytes;
    const char* type;
  } cases[] = {
      {"/assets/logo.png", png, "image/png"},
      {"/assets/logo.txt", png, "image/png"},
      {"/assets/mark-1a2b3c4d.webp", webp, "image/webp"},
      {"/assets/mark.png", webp, "image/webp"},
      {"/assets/onest-latin-400.woff2", woff2, "font/woff2"},
      {"/assets/onest-latin-400.js", woff2, "font/woff2"},
      {"/assets/onest-latin-400.woff", woff, "font/woff"},
      {"/assets/KaTeX_Main-Regular.ttf", ttf, "font/ttf"},
      {"/assets/x.otf", "OTTO\0\x0a", "font/otf"},
      {"/assets/photo.bin", "\xff\xd8\xff\xe0", "image/jpeg"},
      // No signature: the extension decides.
      {"/index.html", "<!doctype html>", "text/html; charset=utf-8"},
      {"/assets/app.js", "export {};", "text/javascript; charset=utf-8"},
      {"/assets/pdf.worker.mjs", "self.x=1", "text/javascript; charset=utf-8"},
      {"/assets/theme.css", "body{}", "text/css; charset=utf-8"},
      {"/assets/mark.svg", "<svg/>", "image/svg+xml"},
      {"/locales/en.json", "{}", "application/json"},
      {"/assets/APP.JS", "export {};", "text/javascript; charset=utf-8"},
      // A damaged font keeps the type its name gives.
      {"/assets/broken.woff2", "", "font/woff2"},
      {"/assets/RIFF.webp", "RIFF\0\0\0\0WAVE", "image/webp"},
      {"/assets/RIFF.wav", "RIFF\0\0\0\0WAVE", "application/octet-stream"},
      {"/LICENSE", "MIT", "application/octet-stream"},
      {"/assets/js", "x", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path, c.bytes), c.type) << c.path;
}

TEST(PageServer, ServesFilesThatAreNotPagesWithoutAPolicy) {
  // The 100 NUL bytes check that a binary body keeps its full length and is not handled as a C
  // string.
  const std::string font = std::string("wOF2") + std::string(100, '\0');
  auto fixture = AssetFixture::of_files({{"/index.html", "i"}, {"/assets/a.woff2", font}, {"/assets/a.js", "let a;"}});
  PageServer server(fixture.table(), kPolicy, counting_nonces());
  const auto response = get(server, "/assets/a.woff2");
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.content_type, "font/woff2");
  EXPECT_EQ(response.body, font);
  // Not just the policy is absent: a file that is not a page gets no extra headers at all. Its
  // type travels in content_type instead.
  EXPECT_TRUE(response.headers.empty());
  EXPECT_EQ(get(server, "/assets/a.js").body, "let a;");
}

// The two values differ so that the expected strings can show that the given order is kept.
const std::vector<PolicyHash> kTwoScripts = {{HashKind::script, "'sha256-AAA='"}, {HashKind::script, "'sha256-BBB='"}};

TEST(CompletePage, AddsScriptSrcLedBySelfWithHashesInOrder) {
  auto page = complete_page("<p></p>", kPolicy, kTwoScripts, counting_nonces());
  ASSERT_TRUE(page.ok());
  // The base policy has no script-src, so a new directive is appended after it, with 'self' in
  // front of the hashes.
  EXPECT_EQ(page->policy, kPolicy + "; script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
  EXPECT_EQ(page->text, "<p></p>");
}

TEST(CompletePage, LeavesAPolicyAloneWithoutHashesOrPlaceholders) {
  auto page = complete_page("<p></p>", kPolicy, {}, counting_nonces());
  ASSERT_TRUE(page.ok());
  // With nothing to add, no bare script-src 'self' is appended; the policy comes back unchanged.
  EXPECT_EQ(page->policy, kPolicy);
}

TEST(CompletePage, ExtendsAnExistingDirectiveAndNeverRepeatsSelf) {
  // An existing directive is matched without regard to case, and its spelling and sources are
  // kept. If 'self' is missing it goes after the present sources: "script-src blob:" becomes
  // "script-src blob: 'self'" and then the hashes. Extra spaces and empty segments between
  // semicolons disappear, and an empty policy gives a result with no leading separator.
  const struct {
    const char* policy;
    const char* expected;
  } cases[] = {
      {"script-src 'self'", "script-src 'self' 'sha256-AAA=' 'sha256-BBB='"},
      {"SCRIPT-SRC 'SELF' blob:", "SCRIPT-SRC 'SELF' blob: 'sha256-AAA=' 'sha256-BBB='"},
      {"script-src blob:; object-src 'none'", "script-src blob: 'self' 'sha256-AAA=' 'sha256-BBB='; object-src 'none'"},
      {"  object-src   'none' ;; base-uri 'self';", "object-src 'none'; base-uri 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='"},
      {"", "script-src 'self' 'sha256-AAA=' 'sha256-BBB='"},
  };
  for (const auto& c : cases) {
    auto page = complete_page("", c.policy, kTwoScripts, counting_nonces());
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->policy, c.expected) << c.policy;
  }
}

TEST(CompletePage, GivesEachPlaceholderItsOwnNonceInOrderOfAppearance) {
  const std::string script(config::kScriptNoncePlaceholder);
  const std::string style(config::kStyleNoncePlaceholder);
  // The style hash is listed first on purpose of order: the result must still place each hash
  // under the directive of its kind, not by its position here.
  const std::vector<PolicyHash> hashes = {{HashKind::style, "'sha256-STYLE='"}, {HashKind::script, "'sha256-S='"}};
  auto page = complete_page("<script nonce=\"" + script + "\"></script><style nonce=\"" + style + "\"></style>" +
                                "<script nonce=\"" + script + "\"></script>",
                            kPolicy, hashes, counting_nonces());
  ASSERT_TRUE(page.ok());
  // Script placeholders are filled first, then style placeholders.
  EXPECT_EQ(page->text, "<script nonce=\"1\"></script><style nonce=\"3\"></style><script nonce=\"2\"></script>");
  // Within a directive the nonces stand between 'self' and the hashes. The two script elements
  // drew 1 and 2, so both appear under script-src, while the style element's 3 goes under
  // style-src.
  EXPECT_EQ(page->policy, kPolicy + "; script-src 'self' 'nonce-1' 'nonce-2' 'sha256-S='" +
                              "; style-src 'self' 'nonce-3' 'sha256-STYLE='");
}

TEST(CompletePage, RefusesToServeAPageWhenNoNonceCanBeDrawn) {
  const auto text = "<style nonce=\"" + std::string(config::kStyleNoncePlaceholder) + "\"></style>";
  // The source exists but yields no value. Completing the page must fail rather than leave the
  // placeholder in place.
  EXPECT_FALSE(complete_page(text, kPolicy, {}, [] { return std::optional<std::uint64_t>(); }).ok());
  // A default-constructed source is handled as a failure too, not called blindly.
  EXPECT_FALSE(complete_page(text, kPolicy, {}, config::NonceSource()).ok());

  auto fixture = AssetFixture::of_files({{"/index.html", text}});
  PageServer server(fixture.table(), kPolicy, [] { return std::optional<std::uint64_t>(); });
  const auto response = get(server, "/");
  EXPECT_EQ(response.status, 500u);
  // The placeholder is a fixed string, so a body that still held it would carry a predictable
  // nonce. The error response must not contain the unfinished page.
  EXPECT_EQ(response.body.find(config::kStyleNoncePlaceholder), std::string::npos);
}

// The centre-guide page as the packer prepares it: one inline style element.
class StyledPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each stream is a temporary that closes at the end of its statement, so the files are fully
    // written before pack_folder reads them.
    std::ofstream(dir_.path() / "index.html") << "<div id=\"root\"></div><script type=\"module\" src=\"./assets/a.js\"></script>";
    std::ofstream(dir_.path() / "center-guide.html")
        << "<!doctype html><title></title><style>svg{color:#82aaf0}</style><body aria-hidden=\"true\"><svg></svg>";
    // The folder must exist before the next line, because an ofstream does not create directories.
    std::filesystem::create_directories(dir_.path() / "assets");
    std::ofstream(dir_.path() / "assets" / "a.js") << "console.log('a');";
    auto packed = asset_packer::pack_folder(dir_.path(), {.quality = 1});
    ASSERT_TRUE(packed.ok()) << packed.error();
    // The fixture needs the packed result, so it is built here and not in the member list. The
    // optional stays empty if packing failed and the ASSERT left SetUp.
    fixture_.emplace(*packed);
  }
  testing::TempDir dir_;
  std::optional<AssetFixture> fixture_;
};

TEST_F(StyledPage, CarriesAFreshNonceEqualInHeaderAndBody) {
  PageServer server(fixture_->table(), kPolicy);  // the real random source
  const RE2 in_body(R"re(<style nonce="(\d+)">)re");
  // The closing anchor requires style-src to be the last directive with its nonce at the very end,
  // so a further source would fail the match.
  const RE2 in_header(R"(; style-src 'self' 'nonce-(\d+)'$)");
  std::set<std::string> seen;
  // Both requests go to one server, so a nonce drawn once and kept for later responses would be
  // noticed.
  for (int i = 0; i < 2; ++i) {
    const auto response = get(server, "/center-guide.html");
    ASSERT_EQ(response.status, 200u);
    const auto policy = header(response, "Content-Security-Policy");
    ASSERT_TRUE(policy.has_value());
    std::string body_match;
    std::string header_match;
    ASSERT_TRUE(RE2::PartialMatch(response.body, in_body, &body_match)) << response.body;
    ASSERT_TRUE(RE2::PartialMatch(*policy, in_header, &header_match)) << *policy;
    EXPECT_EQ(body_match, header_match);
    // The script hash of the table comes first, under script-src.
    EXPECT_EQ(policy->rfind(kPolicy + "; script-src 'self' " + asset_packer::sha256_source("console.log('a');") +
                                "; style-src 'self' 'nonce-",
                            0),
              0u)
        << *policy;
    seen.insert(body_match);
  }
  EXPECT_EQ(seen.size(), 2u) << "each response draws its own nonce";
}

}  // namespace
}  // namespace briva::test
