/*
 * Checks how a folder typed by the user becomes the stored export folder, and how paths are made
 * absolute and shown. The validation table covers two kinds of input: a bare folder name, kept
 * after trimming, and an absolute path, resolved through symbolic links. The other tests call the
 * path resolver and the display helpers directly. The fixture gives each test a fresh tree with a
 * real folder and a link to it, so a resolved path can be told from an unresolved one.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "settings/export_dir.hpp"
#include "support/test_shell.hpp"

namespace briva::settings {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidFolder = "недопустимый путь для папки сохранения";

class ExportDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder may itself lie behind a link; without resolving it first, the expected
    // paths would differ from the resolved results.
    real_ = fs::canonical(dir_.path());
    fs::create_directories(real_ / "real" / "Meetings");
    fs::create_directory_symlink(real_ / "real", real_ / "link");
  }
  testing::TempDir dir_;
  fs::path real_;
};

TEST_F(ExportDirTest, ValidateTable) {
  struct Case {
    std::string input;
    std::string result;  // expected folder, or the error when `refused`
    bool refused = false;
  };
  const auto root = real_.string();
  // The NUL case passes its length explicitly, since otherwise the string would end after "a" and
  // be a valid name. Absolute folders need not exist: "link/new/deeper" resolves the link and
  // keeps the two missing levels.
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\u3000", ""},
      {"  Meetings  ", "Meetings"},
      {"Встречи 2024", "Встречи 2024"},
      // Backslash and colon are ordinary name characters here.
      {"notes\\2024:Q1", "notes\\2024:Q1"},
      {".", std::string(kInvalidFolder), true},
      {"..", std::string(kInvalidFolder), true},
      {" .. ", std::string(kInvalidFolder), true},
      {"a/b", std::string(kInvalidFolder), true},
      {"a\tb", std::string(kInvalidFolder), true},
      {std::string("a\0b", 3), std::string(kInvalidFolder), true},
      {"a\u0085b", std::string(kInvalidFolder), true},
      {root + "/real/Meetings", root + "/real/Meetings"},
      {"  " + root + "/link/Meetings/  ", root + "/real/Meetings"},
      {root + "/link/new/deeper", root + "/real/new/deeper"},
      {root + "/real/../real", "parent directory traversal is not allowed in export path", true},
      {root + "/real/a\x01", "invalid control character in export path", true},
  };
  for (const auto& c : cases) {
    auto checked = validate_export_dir(c.input);
    if (c.refused) {
      // ASSERT guards the next line, because error() is meaningful only for a refused input; the
      // other branch does the same for the value.
      ASSERT_FALSE(checked.ok()) << c.input;
      EXPECT_EQ(checked.error(), c.result) << c.input;
    } else {
      ASSERT_TRUE(checked.ok()) << c.input << ": " << checked.error();
      EXPECT_EQ(*checked, c.result) << c.input;
    }
  }
}

TEST_F(ExportDirTest, NormalizeAbsoluteDir) {
  EXPECT_EQ(normalize_absolute_dir("relative/dir").error(), "export directory path must be absolute");
  EXPECT_EQ(normalize_absolute_dir("").error(), "export directory path must be absolute");
  // Dots and repeated slashes are dropped; the existing part is resolved.
  auto existing = normalize_absolute_dir((real_ / "link").string() + "//./Meetings/");
  ASSERT_TRUE(existing.ok()) << existing.error();
  EXPECT_EQ(*existing, real_ / "real" / "Meetings");
  // Missing levels keep their order after the resolved ancestor.
  auto missing = normalize_absolute_dir((real_ / "link" / "a" / "b" / "c").string());
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(*missing, real_ / "real" / "a" / "b" / "c");
  EXPECT_FALSE(fs::exists(real_ / "real" / "a")) << "nothing is created";
  // A dangling link counts as missing; its folder is the ancestor.
  fs::create_directory_symlink(real_ / "nowhere", real_ / "real" / "dangling");
  auto dangling = normalize_absolute_dir((real_ / "real" / "dangling" / "x").string());
  ASSERT_TRUE(dangling.ok()) << dangling.error();
  EXPECT_EQ(*dangling, real_ / "real" / "dangling" / "x");
}

TEST_F(ExportDirTest, DisplayStrings) {
  EXPECT_EQ(path_display_string("/home/u/Встречи"), "/home/u/Встречи");
  // 0xFF can never occur in valid UTF-8, so it becomes the replacement character. The literal is
  // split because "\xffb" would be read as one longer hex escape.
  EXPECT_EQ(path_to_display_string(fs::path("/tmp/a\xff" "b")), "/tmp/a\uFFFDb");
}

}  // namespace
}  // namespace briva::settings
