// The folder dialog through a fake `zenity` first on PATH, which records its
// arguments and answers by script.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/folder_picker_zenity.hpp"
#include "support/test_shell.hpp"

namespace briva::platform {
namespace {

namespace fs = std::filesystem;

class FolderPickerZenityTest : public ::testing::Test {
 protected:
  // The test folder goes in front of the old PATH, so a `zenity` written there is found before an
  // installed one.
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", (dir_.path().string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // The fake writes each argument on its own line, then runs `answer`.
  void fake_zenity(const std::string& answer) {
    const auto script = dir_.path() / "zenity";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << args_file().string()
                          << "'\n" << answer << "\n";
    // A file written through a stream is not executable, and without this the fake could not be
    // started.
    fs::permissions(script, fs::perms::owner_all);
  }
  fs::path args_file() const { return dir_.path() / "args"; }
  std::string recorded_args() const {
    std::ifstream in(args_file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  ::briva::testing::TempDir dir_;
  std::string saved_path_;
};

TEST_F(FolderPickerZenityTest, ChosenFolderWithTheInitialFolderAsOneArgument) {
  // The spaces, semicolon and non-ASCII letters must come back unchanged; only the line end is
  // removed.
  fake_zenity("printf '%s\\n' '/home/u/Мои заметки; rm -rf x'");
  auto picked = FolderPickerZenity().pick(fs::path("/tmp/a b/$(x)"));
  ASSERT_TRUE(picked.ok()) << picked.error();
  EXPECT_EQ(picked->value_or("<none>"), "/home/u/Мои заметки; rm -rf x");
  // The `$(x)` arrives unexpanded and the path is one argument. The slash added at its end marks
  // it as a folder to open in.
  EXPECT_EQ(recorded_args(), "--file-selection\n--directory\n--filename=/tmp/a b/$(x)/\n");
}

TEST_F(FolderPickerZenityTest, EndingsOfTheDialog) {
  struct Case {
    const char* answer;
    std::string result;  // the folder, "<none>" for a cancel, or the error
  };
  // Exit 1 without output and an empty line with exit 0 both count as a cancel. Exit 1 with a path
  // printed is a failure, as is a signal. `\377` is the byte 0xFF, which no UTF-8 text contains.
  const Case cases[] = {
      {"exit 1", "<none>"},
      {"printf '\\n'; exit 0", "<none>"},
      {"printf '/x\\n'; exit 1", "folder dialog failed"},
      {"exit 5", "folder dialog failed"},
      {"kill -9 $$", "folder dialog failed"},
      {"printf '/bad\\377\\n'", "folder dialog utf8 decode: the path is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    fake_zenity(c.answer);
    auto picked = FolderPickerZenity().pick(std::nullopt);
    EXPECT_EQ(picked.ok() ? picked->value_or("<none>") : picked.error(), c.result) << c.answer;
  }
  // Each fake overwrites the argument file, so this is what the last case recorded.
  EXPECT_EQ(recorded_args(), "--file-selection\n--directory\n") << "no initial folder, no argument for it";
}

TEST_F(FolderPickerZenityTest, MissingProgramIsASpawnError) {
  auto picked = FolderPickerZenity("briva-no-such-dialog").pick(std::nullopt);
  ASSERT_FALSE(picked.ok());
  EXPECT_TRUE(picked.error().starts_with("folder dialog spawn: ")) << picked.error();
}

}  // namespace
}  // namespace briva::platform
