// The build-time packer: inline scripts and styles of pages, the walk over
// the build output, and the text of the files it generates.
#include <gtest/gtest.h>

#include <fstream>

#include "asset_fixture.hpp"
#include "asset_packer.hpp"
#include "config/nonce_placeholders.hpp"
#include "support/test_shell.hpp"

namespace briva::test {
namespace {

namespace fs = std::filesystem;
using asset_packer::prepare_page;
using asset_packer::sha256_source;

// Fixes the hash text against known SHA-256 digests. The other tests build their expected values
// with sha256_source, so they depend on this one.
TEST(Sha256Source, IsTheQuotedBase64DigestOfTheBytes) {
  EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // A digest of 32 bytes takes 44 base64 characters; with the 7 of "sha256-" and the two quotes
  // that makes 53.
  EXPECT_EQ(sha256_source("console.log(1)").size(), 53u);
}

// The hashed texts are listed in page order, since the result is compared as a sequence.
struct InlineCase {
  const char* name;
  std::string html;
  std::vector<std::string> hashed;  // the inline script texts that must be listed
};

// A hash missing from the list would make the browser block that script under the policy, and a
// needless one would allow text the page does not run. The scan therefore has to follow the HTML
// parser's rules for tags, comments and raw text.
TEST(PreparePage, HashesExactlyTheInlineScriptsTheBrowserRuns) {
  // In the abrupt comment, "<!-->" both opens and closes, so the script after it is live. A quoted
  // ">" does not end the tag, and a src attribute makes a script external even without a value. In
  // the split close tag, "</scr" is ordinary script text, so the script runs on to the real
  // "</script >".
  const std::vector<InlineCase> cases = {
      {"plain inline", "<head><script>a()</script></head>", {"a()"}},
      {"module inline", "<script type=\"module\">b()</script>", {"b()"}},
      {"external only", "<script type=\"module\" crossorigin src=\"./assets/x.js\"></script>", {}},
      {"src without value still external", "<script src>c()</script>", {}},
      {"empty is skipped", "<script></script><script>d()</script>", {"d()"}},
      {"whitespace is a script", "<script> \n</script>", {" \n"}},
      {"upper case tags", "<SCRIPT>e()</SCRIPT>", {"e()"}},
      {"other tag names are not scripts", "<scripts>f()</scripts><script-x>g()</script-x>", {}},
      {"commented out", "<!-- <script>h()</script> --><script>i()</script>", {"i()"}},
      {"abrupt empty comment", "<!--><script>j()</script>", {"j()"}},
      {"quoted > in attribute", "<script data-x=\"a>b\">k()</script>", {"k()"}},
      {"srcdoc is not src", "<script data-src=\"x\">l()</script>", {"l()"}},
      {"ends at the first close tag", "<script>m('</scr' + 'ipt>')</script >", {"m('</scr' + 'ipt>')"}},
      {"style text is not scanned", "<style>p::after{content:'<script>n()</script>'}</style>", {}},
      {"unclosed script runs to the end", "<script>o()", {"o()"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected;
    for (const auto& text : c.hashed) expected.push_back(sha256_source(text));
    EXPECT_EQ(prepare_page(c.html).inline_script_hashes, expected) << c.name;
  }
}

// The browser hashes the script after its parser has turned CRLF and lone CR into LF. Hashing the
// file's raw bytes would give a value that never matches, and the script would be blocked.
TEST(PreparePage, HashesScriptTextWithLineBreaksAsTheParserNormalisesThem) {
  const auto page = prepare_page("<script>one()\r\ntwo()\rthree()\n</script>");
  EXPECT_EQ(page.inline_script_hashes, std::vector<std::string>{sha256_source("one()\ntwo()\nthree()\n")});
}

// The placeholder goes directly after the tag name and before existing attributes, and the tag
// keeps its letter case. Text that merely looks like a style tag, inside a comment or a script,
// must stay as it was, and so must the longer tag name stylesheet.
TEST(PreparePage, GivesEveryInlineStyleTheNoncePlaceholderAndLeavesTheRestAlone) {
  const std::string placeholder(config::kStyleNoncePlaceholder);
  const std::string html =
      "<!doctype html><head><style>html{margin:0}</style><STYLE media=\"screen\">b{}</STYLE>"
      "<!-- <style>c{}</style> --><link rel=\"stylesheet\" href=\"a.css\"><stylesheet></stylesheet>"
      "<script>x='<style>'</script></head>";
  const auto page = prepare_page(html);
  EXPECT_EQ(page.html,
            "<!doctype html><head><style nonce=\"" + placeholder + "\">html{margin:0}</style><STYLE nonce=\"" +
                placeholder + "\" media=\"screen\">b{}</STYLE>"
                "<!-- <style>c{}</style> --><link rel=\"stylesheet\" href=\"a.css\"><stylesheet></stylesheet>"
                "<script>x='<style>'</script></head>");
  // A page with nothing to mark must come back byte for byte.
  const std::string plain = "<html><body><div id=\"root\"></div></body></html>";
  EXPECT_EQ(prepare_page(plain).html, plain);
}

// Builds a small page output in a temporary folder, one per test, for pack_folder to walk.
class PackFolder : public ::testing::Test {
 protected:
  void write(const std::string& relative, const std::string& bytes) {
    const auto file = dir_.path() / relative;
    fs::create_directories(file.parent_path());
    // Binary mode keeps line ends as given, so hashes computed from the same string still match.
    // The stream is a temporary and closes at the end of the statement, so the bytes are in the
    // file before packing starts.
    std::ofstream(file, std::ios::binary) << bytes;
  }
  testing::TempDir dir_;
};

TEST_F(PackFolder, PacksEveryFileSortedWithScriptHashesAndPageLists) {
  const std::string script = "export const a = 1;\n";
  const std::string worker = "self.onmessage = () => {};\n";
  const std::string font = std::string("wOF2") + std::string(3000, '\x01');
  write("index.html", "<!doctype html><script type=\"module\" src=\"./assets/app.js\"></script>");
  write("center-guide.html", "<style>svg{color:#82aaf0}</style><svg></svg>");
  write("help/index.html", "<script>boot()</script>");
  write("assets/app.js", script);
  write("assets/worker.mjs", worker);
  write("assets/font.woff2", font);
  write("assets/no-script.json", "{}");

  // Files are packed on several threads, so the order checked below has to come from sorting and
  // not from which file finishes first.
  auto packed = asset_packer::pack_folder(dir_.path(), {.quality = 5, .threads = 3});
  ASSERT_TRUE(packed.ok()) << packed.error();
  std::vector<std::string> paths;
  for (const auto& file : packed->files) paths.push_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/assets/app.js", "/assets/font.woff2", "/assets/no-script.json",
                                             "/assets/worker.mjs", "/center-guide.html", "/help/index.html",
                                             "/index.html"}));
  // The shared list takes whole .js and .mjs files. The JSON file is left out despite its name,
  // and the inline boot() belongs to its page's own list.
  EXPECT_EQ(packed->script_hashes, (std::vector<std::string>{sha256_source(script), sha256_source(worker)}));
  // Each page gets an entry even when it has no inline script, as the guide and the index show,
  // and the entries follow the path order of the files.
  ASSERT_EQ(packed->pages.size(), 3u);
  EXPECT_EQ(packed->pages[0].page, "/center-guide.html");
  EXPECT_TRUE(packed->pages[0].hashes.empty());
  EXPECT_EQ(packed->pages[1].page, "/help/index.html");
  EXPECT_EQ(packed->pages[1].hashes, std::vector<std::string>{sha256_source("boot()")});
  EXPECT_TRUE(packed->pages[2].hashes.empty());

  // Every entry unpacks to the bytes served: pages with their placeholders.
  AssetFixture fixture(*packed);
  // The table holds views into the fixture's storage, so the fixture has to stay alive while the
  // table is in use.
  const auto& table = fixture.table();
  // A missing entry or a failed unpack is reported and yields an empty string, so the comparisons
  // below can go on without touching a null pointer.
  const auto unpack = [&](std::string_view path) {
    const auto* entry = table.find(path);
    EXPECT_NE(entry, nullptr) << path;
    if (!entry) return std::string();
    auto bytes = table.unpack(*entry);
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    return bytes.ok() ? *bytes : std::string();
  };
  EXPECT_EQ(unpack("/assets/app.js"), script);
  EXPECT_EQ(unpack("/assets/font.woff2"), font);
  EXPECT_EQ(unpack("/center-guide.html"),
            "<style nonce=\"" + std::string(config::kStyleNoncePlaceholder) + "\">svg{color:#82aaf0}</style><svg></svg>");
  // The folder and its subfolders are inputs too: adding a file repacks.
  EXPECT_NE(std::ranges::find(packed->inputs, dir_.path()), packed->inputs.end());
  EXPECT_NE(std::ranges::find(packed->inputs, dir_.path() / "assets"), packed->inputs.end());
  EXPECT_NE(std::ranges::find(packed->inputs, dir_.path() / "assets" / "app.js"), packed->inputs.end());
}

// Packing fails outright in both cases, so a build cannot quietly produce a table without pages. A
// folder holding other pages is still refused, because index.html is what unknown routes are
// served.
TEST_F(PackFolder, RefusesAMissingFolderOrOneWithoutTheFallbackPage) {
  auto missing = asset_packer::pack_folder(dir_.path() / "dist", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("build the pages first"), std::string::npos) << missing.error();

  write("home.html", "<div></div>");
  auto no_index = asset_packer::pack_folder(dir_.path(), {});
  ASSERT_FALSE(no_index.ok());
  EXPECT_NE(no_index.error().find("has no index.html"), std::string::npos) << no_index.error();
}

TEST(GeneratedSources, EscapePathsAndNameEveryInput) {
  asset_packer::PackedTable table;
  // The literal is split after \xa9 because a hex escape takes in all the hex digits that follow,
  // and the "1" would otherwise become part of it. The two bytes form one accented letter in
  // UTF-8.
  table.files.push_back({"/a \"b\"\\c\n\xc3\xa9" "1.js", "xyz", 5});
  table.files.push_back({"/index.html", "pq", 2});
  table.script_hashes.push_back("'sha256-AAAA'");
  table.pages.push_back({"/index.html", {}});
  const auto index = asset_packer::index_source(table);
  // Octal escapes end after three digits, so the "1" that follows stays a "1".
  EXPECT_NE(index.find(R"({"/a \"b\"\\c\012\303\2511.js", 0, 3, 5})"), std::string::npos) << index;
  // The numbers are offset, packed length and unpacked size. The first file takes 3 packed bytes,
  // so this one starts at offset 3 with length 2.
  EXPECT_NE(index.find(R"({"/index.html", 3, 2, 2})"), std::string::npos) << index;
  EXPECT_NE(index.find(R"({HashKind::script, "'sha256-AAAA'"})"), std::string::npos) << index;

  // In a dependency file a plain space ends a path and "#" starts a comment, so both are escaped
  // with a backslash. Each input goes on its own continued line.
  const auto depfile = asset_packer::depfile_text("/out/index.cpp", {"/ui/dist", "/ui/dist/a b#1.js"});
  EXPECT_EQ(depfile, "/out/index.cpp: \\\n  /ui/dist \\\n  /ui/dist/a\\ b\\#1.js\n");

  const auto assembly = asset_packer::assembly_source("/out/blob \"x\".bin", "abc123");
  // Split: ccache refuses to cache a source that names the directive.
  EXPECT_NE(assembly.find(R"(.inc)" R"(bin "/out/blob \"x\".bin")"), std::string::npos) << assembly;
  // The second argument has to appear in the text, so a different value gives a different source
  // even when the blob's path stays the same.
  EXPECT_NE(assembly.find("abc123"), std::string::npos);
}

}  // namespace
}  // namespace briva::test
