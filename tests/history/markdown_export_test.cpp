// The Markdown export on disk, and its commands in a temporary home.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <fmt/format.h>

#include "base/utf8_text.hpp"
#include "history/markdown_export_commands.hpp"
#include "history/markdown_files.hpp"
#include "support/test_shell.hpp"

namespace briva::history {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as given, which the CRLF case of the front matter test needs. The
// folder must already exist.
void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string exported(std::string_view id) { return fmt::format("---\nid: \"{}\"\ntitle: \"x\"\n---\n\n# x\n", id); }

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  // Lists every entry, dot names included, so a leftover temporary or backup file shows up in a
  // comparison.
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Each row goes through sanitize_markdown_filename, and the name or the error text is compared
// with the same column. The first row loses the part up to the slash, the question mark, the outer
// spaces and the upper case of the extension. An empty stem is an error whatever the rest of the
// name was, and so is invalid UTF-8. On length, 117 letters and .md make 120 characters and stay;
// 130 letters are cut to 100, not to 117.
TEST(MarkdownFileName, CleanNames) {
  struct Case {
    std::string input;
    std::string result;  // the name, or the error
  };
  const std::vector<Case> cases = {
      {"  Notes: Q3/Plan?.MD  ", "Plan.md"},
      {"a\\b\\c.md", "c.md"},
      {"report", "report.md"},
      {"re<po>rt|*\".md", "report.md"},
      {"Итоги встречи.Md", "Итоги встречи.md"},
      {"..hidden..md", "hidden.md"},
      {"name.md...", "name.md"},
      {"...md", "empty markdown filename"},
      {"...", "empty markdown filename"},
      {"  ", "empty markdown filename"},
      {"dir/", "empty markdown filename"},
      {"?:*.md", "empty markdown filename"},
      {std::string("bad\xff"), "empty markdown filename"},
      {std::string(130, 'a'), std::string(100, 'a') + ".md"},
      {std::string(117, 'b'), std::string(117, 'b') + ".md"},  // 120 characters stay whole
  };
  for (const auto& c : cases) {
    auto name = sanitize_markdown_filename(c.input);
    EXPECT_EQ(name.ok() ? *name : name.error(), c.result) << c.input;
  }
}

// The name must leave room for what the export can add to it: a tag, a number and the suffix of a
// temporary file. The limit is counted in bytes, so the inputs use characters of two and three
// bytes.
TEST(MarkdownFileName, LongestSiblingFitsTheByteLimit) {
  auto cyrillic = [](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "ж";
    return text;
  };
  std::string cjk;
  for (int i = 0; i < 130; ++i) cjk += "議";
  for (const auto& input : {cyrillic(100), cyrillic(130), cjk}) {
    auto name = sanitize_markdown_filename(input);
    ASSERT_TRUE(name.ok()) << name.error();
    ASSERT_TRUE(is_valid_utf8(*name));
    const auto stem = name->substr(0, name->size() - 3);
    EXPECT_TRUE(input.starts_with(stem)) << "the stem is a prefix, cut on a character boundary";
    // Apart from the stem this has 53 bytes: 22 for the fixed text and tag, 10 and 20 for the
    // largest numbers and 1 for the dot between them. That leaves 202 for the stem. One hundred
    // two-byte characters take 200 and fit; one hundred three-byte ones would take 300, so at most
    // 67 remain.
    const auto longest = fmt::format("{}_{}_1000.md.tmp.{}.{}", stem, "abcdefgh", 4294967295u, 18446744073709551615ull);
    EXPECT_LE(longest.size(), 255u) << input;
  }
  // Three bytes a character: the 100 kept characters are cut further.
  auto cut = sanitize_markdown_filename(cjk);
  EXPECT_LT(scalar_count(*cut), 103u);
}

TEST(MarkdownFrontMatter, ReadsTheIdLine) {
  ::briva::testing::TempDir dir;
  struct Case {
    std::string content;
    std::optional<std::string> id;
  };
  // The id line may be indented, and its value may be bare, in single quotes or a JSON string
  // whose escapes are decoded. An empty single-quoted id is passed over for a later one. In the
  // last row the id line ends at byte 2,048 exactly (4 + 2,036 + 1 + 7), but the closing line
  // starts after its newline, so the id doesn't count.
  const std::vector<Case> cases = {
      {"---\nid: 'abc'\n---\n", "abc"},
      {"---\nid: abc\n---\n", "abc"},
      {"---\ntitle: \"t\"\n  id:   \"a\\\"b\\u00e9\\\\c\"  \n---\n", "a\"bé\\c"},
      {"---\r\nid: \"crlf\"\r\n---\r\n", "crlf"},
      {"---\nid: ''\nid: second\n---\n", "second"},
      {"---\nid: \"\"\n---\n", "\"\""},  // an empty JSON string is read as the plain value
      {"---\nid: ''\n---\n", std::nullopt},
      {"---\nid: \"unclosed\n---\n", "\"unclosed"},
      {"id: abc\n---\n", std::nullopt},                 // no opening line
      {"---\nid: abc\n", std::nullopt},                 // no closing line
      {"---\ntitle: x\n---\nid: later\n", std::nullopt},  // after the front matter
      {"---\n" + std::string(2100, 'x') + "\nid: far\n---\n", std::nullopt},
      {"---\n" + std::string(2036, 'x') + "\nid: far\n---\n", std::nullopt},  // the closing line lies past 2,048 bytes
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto file = dir.path() / fmt::format("f{}.md", n++);
    write_text(file, c.content);
    EXPECT_EQ(read_markdown_front_matter_id(file), c.id) << c.content.substr(0, 60);
  }
  EXPECT_EQ(read_markdown_front_matter_id(dir.path() / "missing.md"), std::nullopt);
}

// A name is taken when its file carries another meeting's id. plan.md belongs to B, so A gets a
// tag made of the first eight letters and digits of its id: 3f2a-9b1c-77de-0000 gives 3f2a9b1c.
TEST(MarkdownTarget, ReusesTheMeetingsFileAndAvoidsOthers) {
  ::briva::testing::TempDir dir;
  const auto folder = dir.path();
  const std::string a = "3f2a-9b1c-77de-0000";
  const std::string b = "b-meeting";
  write_text(folder / "plan.md", exported(b));

  auto first = resolve_markdown_target(folder, "plan.md", a);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->filename(), "plan_3f2a9b1c.md");
  // The file has to hold A's id before the next lookup can recognize it.
  write_text(*first, exported(a));
  auto again = resolve_markdown_target(folder, "plan.md", "  " + a + " ");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *first) << "meeting A's file is found again";
  EXPECT_EQ(resolve_markdown_target(folder, "plan.md", b)->filename(), "plan.md");

  // An id without letters or digits gives the tag "copy".
  EXPECT_EQ(resolve_markdown_target(folder, "plan.md", "--")->filename(), "plan_copy.md");
}

// The candidates are n.md, n_abc.md, then n_abc_2.md up to n_abc_1000.md. With all but the last
// held by another meeting, the last is still given out.
TEST(MarkdownTarget, AllCandidatesHeldByOthersIsACollision) {
  ::briva::testing::TempDir dir;
  const auto folder = dir.path();
  write_text(folder / "n.md", exported("other"));
  write_text(folder / "n_abc.md", exported("other"));
  for (int i = 2; i <= 999; ++i) write_text(folder / fmt::format("n_abc_{}.md", i), exported("other"));
  auto last = resolve_markdown_target(folder, "n.md", "abc");
  ASSERT_TRUE(last.ok()) << last.error();
  EXPECT_EQ(last->filename(), "n_abc_1000.md");
  // A file without an id counts as held too, so a user's own note isn't overwritten.
  write_text(folder / "n_abc_1000.md", "no front matter");
  auto none = resolve_markdown_target(folder, "n.md", "abc");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "too many filename collisions for markdown export");
}

TEST(MarkdownReplace, WritesAndReplacesLeavingOnlyTheTarget) {
  ::briva::testing::TempDir dir;
  const auto target = dir.path() / "m.md";
  ASSERT_TRUE(replace_markdown_file(target, "one").ok());
  ASSERT_TRUE(replace_markdown_file(target, "two").ok());
  EXPECT_EQ(read_text(target), "two");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"m.md"});
}

TEST(MarkdownReplace, TargetLinkIsReplacedNotWrittenThrough) {
  ::briva::testing::TempDir dir;
  write_text(dir.path() / "outside.txt", "keep");
  fs::create_symlink(dir.path() / "outside.txt", dir.path() / "m.md");
  ASSERT_TRUE(replace_markdown_file(dir.path() / "m.md", "new").ok());
  EXPECT_EQ(read_text(dir.path() / "outside.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "m.md"));
  EXPECT_EQ(read_text(dir.path() / "m.md"), "new");
}

// Walks three failures of the replacement, which tries a direct rename first, then moves the old
// file to a backup and tries again.
TEST(MarkdownReplace, FailedRenamesPutTheOldFileBack) {
  ::briva::testing::TempDir dir;
  const auto target = dir.path() / "m.md";
  write_text(target, "old");
  int temporary_renames = 0;
  // Fails the renames whose source is a temporary file and passes the others to the real step, so
  // moving the old file aside and putting it back still work.
  MarkdownFileSteps steps{[&](const fs::path& from, const fs::path& to) {
    if (from.filename().string().find(".tmp.") != std::string::npos) {
      ++temporary_renames;
      return std::make_error_code(std::errc::device_or_resource_busy);
    }
    return default_markdown_file_steps().rename(from, to);
  }};
  auto written = replace_markdown_file(target, "new", steps);
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().starts_with("rename markdown file: ")) << written.error();
  EXPECT_EQ(temporary_renames, 2) << "once directly, once after the backup";
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"m.md"}) << "no temporary or backup file";

  // Without an old file there is nothing to back up.
  auto fresh = replace_markdown_file(dir.path() / "new.md", "x", steps);
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"m.md"});

  // A backup that cannot be made leaves the old file where it was.
  MarkdownFileSteps no_backup{[&](const fs::path& from, const fs::path&) {
    (void)from;
    // Here each rename fails, the direct one as well. The error names the backup step, because
    // that's where the attempt ends.
    return std::make_error_code(std::errc::permission_denied);
  }};
  auto refused = replace_markdown_file(target, "new", no_backup);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("backup markdown file before replace: ")) << refused.error();
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"m.md"});
}

TEST(MarkdownReplace, MissingFolderFailsAtTheTemporary) {
  ::briva::testing::TempDir dir;
  auto written = replace_markdown_file(dir.path() / "absent" / "m.md", "x");
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().starts_with("create markdown tmp: ")) << written.error();
}

// A relative setting names one folder inside the default; an absolute one stands by itself. Parent
// steps are refused in an absolute path even where, as in /a/../b, the result would stay under the
// same root.
TEST(MarkdownFolder, ResolvesSettingsAgainstTheDefault) {
  ::briva::testing::TempDir dir;
  const auto root = fs::canonical(dir.path());
  const Result<fs::path> fallback = root / "Documents" / "Brivaneth";
  struct Case {
    std::optional<std::string> setting;
    std::string result;  // a path, or the error
  };
  const std::vector<Case> cases = {
      {std::nullopt, (root / "Documents" / "Brivaneth").string()},
      {"", (root / "Documents" / "Brivaneth").string()},
      {"  ", (root / "Documents" / "Brivaneth").string()},
      {"Archive", (root / "Documents" / "Brivaneth" / "Archive").string()},
      // ":" and "\" are name characters here, as in the settings check.
      {"x:y", (root / "Documents" / "Brivaneth" / "x:y").string()},
      {"..", "invalid export directory path"},
      {".", "invalid export directory path"},
      {"a/b", "invalid export directory path"},
      {"a\tb", "invalid export directory path"},
      {root.string() + "/elsewhere/", (root / "elsewhere").string()},
      {root.string() + "/a/../b", "parent directory traversal is not allowed in export path"},
  };
  for (const auto& c : cases) {
    auto folder = resolve_markdown_export_dir(fallback, c.setting);
    EXPECT_EQ(folder.ok() ? folder->string() : folder.error(), c.result) << c.setting.value_or("<null>");
  }
  // A default folder that couldn't be found matters only to settings that build on it: Archive
  // passes the error on, an absolute path doesn't.
  const Result<fs::path> none = err("could not resolve Documents directory");
  EXPECT_EQ(resolve_markdown_export_dir(none, "Archive").error(), "could not resolve Documents directory");
  EXPECT_EQ(resolve_markdown_export_dir(none, root.string())->string(), root.string());
}

// The extension is matched without regard to case. A text file, a file without an id and a folder
// called f.md are passed over, and a missing folder gives an empty list.
TEST(MarkdownFolder, ListsIdsOncePerMeeting) {
  ::briva::testing::TempDir dir;
  EXPECT_TRUE(list_markdown_meeting_ids(dir.path() / "missing").empty());
  write_text(dir.path() / "a.md", exported("one"));
  write_text(dir.path() / "b.MD", exported("two"));
  write_text(dir.path() / "c.md", exported("one"));
  write_text(dir.path() / "d.txt", exported("three"));
  write_text(dir.path() / "e.md", "no front matter");
  fs::create_directory(dir.path() / "f.md");
  auto ids = list_markdown_meeting_ids(dir.path());
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"one", "two"}));
  // The set above would hide a repeated id; the size shows that "one", held by two files, is
  // listed once.
  EXPECT_EQ(ids.size(), 2u);
}

// The commands against the settings file of a temporary home.
class MarkdownCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.path());
    test_ = ::briva::testing::make_test_app(root_, {});
    // The config folder is made here because settings() opens its file with a plain stream, which
    // creates no folders.
    fs::create_directories(root_ / "config");
  }
  void settings(std::string_view json) { write_text(root_ / "config" / "quick_settings.json", json); }
  records::CommandContext ctx(std::string label = "home") { return {test_.app, std::move(label), "test"}; }
  fs::path default_folder() const { return root_ / "Documents" / "Brivaneth"; }
  // Runs the command on the app's executor and blocks the test thread until it's done.
  records::JsonResult write(std::optional<std::string> dir, std::string name, std::string id, std::string content,
                            std::string label = "home") {
    // co_spawn needs a value to complete with even when the coroutine throws, and an empty
    // optional serves for a result type without a default constructor. The lambda captures
    // nothing, so the coroutine doesn't depend on it after the call.
    auto wrapped = [](shell::Task<records::JsonResult> inner) -> shell::Task<std::optional<records::JsonResult>> {
      co_return co_await std::move(inner);
    };
    auto future = boost::asio::co_spawn(test_.app->executor(),
                                        wrapped(write_meeting_markdown(ctx(std::move(label)), std::move(dir), std::move(name),
                                                                       std::move(id), std::move(content))),
                                        boost::asio::use_future);
    return std::move(*future.get());
  }

  ::briva::testing::TempDir dir_;
  // dir_ comes before these members, so the app in test_ is destroyed before the folder it works
  // in.
  fs::path root_;
  ::briva::testing::TestApp test_;
};

TEST_F(MarkdownCommandsTest, WritesIntoTheConfiguredFolder) {
  auto written = write(std::nullopt, "Plan?.md", "m1", exported("m1"));
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->get<std::string>(), (default_folder() / "Plan.md").string());
  EXPECT_EQ(read_text(default_folder() / "Plan.md"), exported("m1"));
  // An empty setting and null are the same folder.
  settings(R"({"markdown_export_dir": ""})");
  ASSERT_TRUE(write(std::nullopt, "Plan.md", "m1", exported("m1")).ok());
  ASSERT_TRUE(write(default_folder().string(), "Plan.md", "m1", exported("m1")).ok());

  auto c = ctx();
  auto ids = list_exported_markdown_ids(c, std::nullopt);
  ASSERT_TRUE(ids.ok()) << ids.error();
  EXPECT_EQ(*ids, records::Json::array({"m1"}));
}

// The folder argument is what the caller believes is configured, not a choice: it must agree with
// the settings file, or the write and the listing are refused.
TEST_F(MarkdownCommandsTest, RefusesAChangedFolderAndExportOff) {
  settings(R"({"markdown_export_dir": "Archive"})");
  auto changed = write(std::nullopt, "a.md", "m1", "x");
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error(), "markdown export folder changed");
  auto c = ctx();
  EXPECT_EQ(list_exported_markdown_ids(c, "Other").error(), "markdown export folder changed");
  auto archived = write("Archive", "a.md", "m1", exported("m1"));
  ASSERT_TRUE(archived.ok()) << archived.error();
  EXPECT_EQ(archived->get<std::string>(), (default_folder() / "Archive" / "a.md").string());

  settings(R"({"markdown_export_enabled": false, "markdown_export_dir": "Archive"})");
  EXPECT_EQ(write("Archive", "a.md", "m1", "x").error(), "markdown export is disabled");
  auto listed = list_exported_markdown_ids(c, "Archive");
  ASSERT_TRUE(listed.ok()) << "listing works with export off: " << listed.error();
  EXPECT_EQ(listed->size(), 1u);

  // A settings file that doesn't parse is an error; the command doesn't fall back to the defaults.
  settings("{ not json");
  EXPECT_TRUE(write("Archive", "a.md", "m1", "x").error().starts_with("файл настроек повреждён: "));
}

// A named pipe called like the export file never answers a read: the write
// goes to the next free name, and listing the folder skips it.
TEST_F(MarkdownCommandsTest, ANamedPipeInTheFolderIsSkippedNotWaitedFor) {
  fs::create_directories(default_folder());
  const auto pipe = default_folder() / "Plan.md";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opening a pipe for reading blocks while nobody has it open for writing, so the export runs on
  // its own thread and gets ten seconds.
  auto writing = std::async(std::launch::async, [&] { return write(std::nullopt, "Plan.md", "m1", exported("m1")); });
  const bool answered = writing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The future from std::async waits for its thread when destroyed, so the thread must be freed
  // before the assertion can leave the test.
  if (!answered) {
    // Lets a reader stuck on the pipe go, so the test ends.
    const int unblock = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    // Without a reader a nonblocking open for writing fails, and there is nothing to close.
    if (unblock >= 0) ::close(unblock);
  }
  ASSERT_TRUE(answered) << "the export waited on the pipe";
  auto written = writing.get();
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->get<std::string>(), (default_folder() / "Plan_m1.md").string());
  EXPECT_EQ(read_text(default_folder() / "Plan_m1.md"), exported("m1"));
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo) << "the pipe is left alone";

  auto c = ctx();
  auto ids = list_exported_markdown_ids(c, std::nullopt);
  ASSERT_TRUE(ids.ok()) << ids.error();
  EXPECT_EQ(*ids, records::Json::array({"m1"}));
  EXPECT_EQ(read_markdown_front_matter_id(pipe), std::nullopt);
}

TEST_F(MarkdownCommandsTest, MissingFolderListsNothing) {
  auto c = ctx();
  auto ids = list_exported_markdown_ids(c, std::nullopt);
  ASSERT_TRUE(ids.ok()) << ids.error();
  EXPECT_EQ(*ids, records::Json::array());
  EXPECT_FALSE(fs::exists(default_folder())) << "listing creates nothing";
}

TEST_F(MarkdownCommandsTest, OpensTheConfiguredFolder) {
  settings(R"({"markdown_export_dir": "Archive"})");
  auto c = ctx();
  // The folder doesn't exist before the call, so the command has to create it.
  auto opened = open_markdown_dir(c);
  ASSERT_TRUE(opened.ok()) << opened.error();
  const auto folder = default_folder() / "Archive";
  EXPECT_EQ(opened->get<std::string>(), folder.string());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(test_.opener->opened_so_far(), std::vector<std::string>{folder.string()});
}

// The window label decides: main is refused by all three commands, and the empty opener record
// shows that the refusal comes before anything is opened.
TEST_F(MarkdownCommandsTest, HomeWindowOnly) {
  auto c = ctx("main");
  EXPECT_EQ(write(std::nullopt, "a.md", "m", "x", "main").error(), "unauthorized: home window only");
  EXPECT_EQ(list_exported_markdown_ids(c, std::nullopt).error(), "unauthorized: home window only");
  EXPECT_EQ(open_markdown_dir(c).error(), "unauthorized: home window only");
  EXPECT_TRUE(test_.opener->opened_so_far().empty());
}

}  // namespace
}  // namespace briva::history
