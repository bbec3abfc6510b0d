/*
 * Checks that a package archive is unpacked into data/versions/<version> and that the data/current
 * link then points to it, and that a refused package changes neither. The name and link checks are
 * tested directly first. The fixture then builds tar archives in memory and passes them to
 * install_package, with the data folder placed one level inside a temporary folder so that files
 * written beside it show up.
 */
#include "update/package_install.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "update/fixtures/archive_fixture.hpp"
#include "update/fixtures/minisign_tool.hpp"
#include "support/test_shell.hpp"

namespace briva::update {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using K = testing::ArchiveEntry::Kind;

// Only a whole ".." component counts as a parent step, so "a..b" and "..a" pass. "a/.." is refused
// even though it would end at the package folder itself, and so are names with backslashes.
TEST(ArchiveNames, OnlyRelativeNamesWithoutParentStepsAreSafe) {
  for (const char* ok : {"a", "a/b", "./a", "dir/", "a/./b", "a..b", "..a"}) EXPECT_TRUE(check_entry_path(ok)) << ok;
  for (const char* bad : {"", ".", "/etc/passwd", "../x", "a/../../x", "a/..", "a\\..\\b"}) EXPECT_FALSE(check_entry_path(bad)) << bad;
}

TEST(ArchiveNames, LinksMayNotPointAboveThePackageFolder) {
  struct Case {
    const char* entry;
    const char* target;
    bool safe;
  };
  // A target is followed from the folder that holds the link. "lib/link" starts one level down, so
  // "../bin/tool" climbs to the package folder and goes down again. "a/link" with "b/../../../x"
  // goes from level 1 to 2, 1, 0 and then above the package, so it is refused. Ending exactly at
  // the package folder, as "." does, is allowed.
  const Case cases[] = {
      {"link", "file", true},
      {"lib/link", "../bin/tool", true},
      {"a/b/link", "../../c", true},
      {"link", ".", true},
      {"link", "../x", false},
      {"a/link", "../../x", false},
      {"a/link", "b/../../../x", false},
      {"link", "/etc/passwd", false},
      {"link", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_link_target(c.entry, c.target).ok(), c.safe) << c.entry << " -> " << c.target;
}

class PackageInstall : public ::testing::Test {
 protected:
  fs::path data() const { return dir_.path() / "data"; }
  Result<InstalledPackage> install(const std::vector<ArchiveEntry>& entries, const std::string& version = "1.1.0") {
    return install_package(testing::make_tar(entries), version, data(), "briva-assistant");
  }
  // Nothing of a refused package is left, and nothing was written beside
  // the data folder.
  void expect_nothing_installed(const std::string& version) {
    EXPECT_FALSE(fs::exists(data() / "versions" / version));
    // symlink_status looks at the link itself. A plain exists on the path would follow it and miss
    // a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "current")));
    // The versions folder may or may not have been created before the refusal, and is_empty throws
    // on a missing path. If it is there, it must be empty, which also catches a leftover folder
    // under some other name.
    if (fs::exists(data() / "versions")) {
      EXPECT_TRUE(fs::is_empty(data() / "versions"));
    }
    for (const auto& entry : fs::directory_iterator(dir_.path())) EXPECT_EQ(entry.path().filename(), "data");
  }

  // GoogleTest builds a new fixture object for each test, so each one starts with an empty folder.
  testing::TempDir dir_;
};

TEST_F(PackageInstall, UnpacksIntoAVersionedFolderAndSwitchesCurrent) {
  auto installed = install(testing::program_package_entries("#!/bin/sh\necho new\n"));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->directory, data() / "versions" / "1.1.0");
  EXPECT_EQ(installed->program, data() / "versions" / "1.1.0" / "briva-assistant");
  EXPECT_EQ(testing::read_text_file(installed->program), "#!/bin/sh\necho new\n");
  EXPECT_NE(fs::status(installed->program).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(testing::read_text_file(installed->directory / "lib" / "libhelper.so"), "helper");
  // read_symlink returns the stored text, so this also pins that the link is relative: it still
  // resolves if the whole data folder is moved.
  EXPECT_EQ(fs::read_symlink(data() / "current"), fs::path("versions") / "1.1.0");
  EXPECT_EQ(testing::read_text_file(data() / "current" / "briva-assistant"), "#!/bin/sh\necho new\n");

  // A later version moves the link; the earlier folder stays.
  ASSERT_TRUE(install(testing::program_package_entries("v2"), "1.2.0"));
  EXPECT_EQ(fs::read_symlink(data() / "current"), fs::path("versions") / "1.2.0");
  EXPECT_TRUE(fs::exists(data() / "versions" / "1.1.0" / "briva-assistant"));
}

TEST_F(PackageInstall, RefusesEntriesThatLeaveThePackageFolder) {
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> extra;
    const char* error;
  };
  const Case cases[] = {
      {"parent step", {{"../escape", K::File, "x"}}, "archive entry \"../escape\" leaves the package folder"},
      {"parent step inside", {{"lib/../../escape", K::File, "x"}}, "archive entry \"lib/../../escape\" leaves the package folder"},
      {"absolute path", {{"/tmp/escape", K::File, "x"}}, "archive entry \"/tmp/escape\" has an absolute path"},
      {"link above", {{"up", K::Symlink, ".."}}, "archive link \"up\" -> \"..\" leaves the package folder"},
      {"absolute link", {{"etc", K::Symlink, "/etc"}}, "archive link \"etc\" -> \"/etc\" leaves the package folder"},
      {"hard link above", {{"hard", K::Hardlink, "../x"}}, "archive entry \"../x\" leaves the package folder"},
      {"named pipe", {{"pipe", K::Fifo, ""}}, "archive entry \"pipe\" is neither a file, a folder nor a link"},
      // Each link looks harmless by name; together "here/.." is the folder
      // above the package.
      {"links chained", {{"here", K::Symlink, "."}, {"out", K::Symlink, "here/../outside"}},
       "archive link \"out\" leaves the package folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = testing::program_package_entries("program");
    // The bad entry follows a complete, valid package, so it is the only reason for the refusal,
    // and the good entries before it must not remain on disk either. The cases share one folder,
    // which works because each must leave it without an installed version.
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    auto installed = install(entries);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.error);
    expect_nothing_installed("1.1.0");
  }
}

TEST_F(PackageInstall, AFailedInstallLeavesTheCurrentVersionInPlace) {
  ASSERT_TRUE(install(testing::program_package_entries("v1"), "1.1.0"));
  struct Case {
    const char* name;
    std::string archive;
    const char* error_start;
  };
  // Mode 0644 has no execute bit, and such a program is reported in the same words as a missing
  // one.
  const Case cases[] = {
      {"no program", testing::make_tar({{"README", K::File, "x"}}), "the package has no program \"briva-assistant\""},
      {"program not executable", testing::make_tar({{"briva-assistant", K::File, "x", 0644}}),
       "the package has no program \"briva-assistant\""},
      {"not an archive", std::string(4096, 'z'), "not a package archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto installed = install_package(c.archive, "1.2.0", data(), "briva-assistant");
    ASSERT_FALSE(installed);
    // rfind with position 0 can match only at the start, so this is a prefix test; text after the
    // prefix is left open.
    EXPECT_EQ(installed.error().rfind(c.error_start, 0), 0U) << installed.error();
    EXPECT_EQ(fs::read_symlink(data() / "current"), fs::path("versions") / "1.1.0");
    EXPECT_FALSE(fs::exists(data() / "versions" / "1.2.0"));
  }
}

TEST_F(PackageInstall, TheVersionMustBeAPlainSemanticVersion) {
  // The version becomes a folder name: "../1.0.0" below versions would mean data/1.0.0. The
  // refusal must leave not even the versions folder behind.
  for (const char* version : {"../1.0.0", "1.0.0/x", "current", ""}) {
    auto installed = install(testing::program_package_entries("p"), version);
    ASSERT_FALSE(installed) << version;
    EXPECT_FALSE(fs::exists(data() / "versions"));
  }
}

}  // namespace
}  // namespace briva::update
