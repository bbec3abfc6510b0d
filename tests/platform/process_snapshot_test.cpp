// The process snapshot read from /proc: the test process with its parent
// and name, a program started through a symbolic link, one whose binary
// was removed while it runs, and the reading of the stat line.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/process_snapshot.hpp"
#include "support/test_shell.hpp"

// POSIX leaves this declaration to the program. Sleeper hands it to posix_spawn so that the child
// gets this process's environment.
extern char** environ;

namespace briva::platform {
namespace {

// Takes a new snapshot on each call. Both a failed snapshot and an absent pid give nullopt, but
// only the failure is recorded as a test failure.
std::optional<ProcessEntry> find(std::uint32_t pid) {
  auto snapshot = take_process_snapshot();
  EXPECT_TRUE(snapshot) << snapshot.error();
  if (!snapshot) return std::nullopt;
  for (const auto& entry : *snapshot)
    if (entry.pid == pid) return entry;
  return std::nullopt;
}

// A program that sleeps until killed.
class Sleeper {
 public:
  // The strings are local copies because argv needs writable char pointers. They need not outlive
  // the call, since the child has its own copy of the arguments.
  explicit Sleeper(const std::filesystem::path& program) {
    std::string path = program.string();
    std::string seconds = "60";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  // The guard matters because kill with pid -1 signals every process the user may signal. Waiting
  // after the kill reaps the child, which would otherwise stay in /proc as a zombie.
  ~Sleeper() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
};

TEST(ProcessSnapshot, HoldsThisProcessWithItsParentAndName) {
  auto self = find(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(self);
  EXPECT_EQ(self->parent, static_cast<std::uint32_t>(::getppid()));
  // This is the file name of the test binary, so renaming the build target breaks the check. At 22
  // characters it is longer than the 15 that Linux keeps as a process's short name.
  EXPECT_EQ(self->name, "process_snapshot_tests");
}

TEST(ProcessSnapshot, AProgramRunThroughALinkCarriesTheTargetsName) {
  testing::TempDir dir;
  const auto link = dir.path() / "Meeting-Link";
  std::filesystem::create_symlink("/bin/sleep", link);
  Sleeper sleeper(link);
  ASSERT_GT(sleeper.pid(), 0u);
  auto entry = find(sleeper.pid());
  ASSERT_TRUE(entry);
  // Resolved fully, because /bin/sleep may itself be a link.
  EXPECT_EQ(entry->name, std::filesystem::canonical("/bin/sleep").filename().string());
  EXPECT_EQ(entry->parent, static_cast<std::uint32_t>(::getpid()));
}

TEST(ProcessSnapshot, AReplacedBinaryKeepsItsNameLowerCased) {
  testing::TempDir dir;
  // The capital Ü makes the test cover lower-casing beyond ASCII.
  const auto copy = dir.path() / "ÜBER-Sleep";
  std::filesystem::copy_file(std::filesystem::canonical("/bin/sleep"), copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  Sleeper sleeper(copy);
  ASSERT_GT(sleeper.pid(), 0u);
  // Let the program start before its file goes.
  ASSERT_TRUE(testing::wait_until([&] {
    auto entry = find(sleeper.pid());
    return entry && entry->name == "über-sleep";
  }));
  std::filesystem::remove(copy);
  auto entry = find(sleeper.pid());
  ASSERT_TRUE(entry);
  // Linux appends " (deleted)" to the target of the exe link once the file is gone.
  EXPECT_EQ(entry->name, "über-sleep") << "without \" (deleted)\"";
}

TEST(ProcessSnapshot, ReadsTheParentAfterTheLastParenthesis) {
  // The program name stands in parentheses and may itself hold spaces and parentheses, so fields
  // are counted from the last one. In "12 (a) b) (c) R 4021 1 1" that leaves the state R and then
  // the parent 4021. A parent of 0 is a value, while a missing or negative one gives nullopt.
  struct Case {
    const char* stat;
    std::optional<std::uint32_t> parent;
  } cases[] = {
      {"12 (sleep) S 7 12 12 0 -1", 7},
      {"12 (a) b) (c) R 4021 1 1", 4021},
      {"12 (x y) S 0 0", 0},
      {"12 (sleep", std::nullopt},
      {"12 (sleep) S", std::nullopt},
      {"12 (sleep) S -3 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parent_from_stat(c.stat), c.parent) << c.stat;
  EXPECT_EQ(executable_name_from_link("/usr/bin/zoom (deleted)"), "zoom");
  // The capital stays: the lower-casing seen in snapshot entries is not done by this function.
  EXPECT_EQ(executable_name_from_link("/opt/app/Teams"), "Teams");
}

}  // namespace
}  // namespace briva::platform
