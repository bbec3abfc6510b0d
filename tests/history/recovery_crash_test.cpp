// A writer process appends to one journal and is killed with SIGKILL at
// random moments, 200 times with a fixed seed. After every kill the journal
// opens, holds every record whose append had returned (at most one more),
// each exactly as written, and nothing corrupted.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "crash_records.hpp"
#include "history/recovery_journal.hpp"
#include "journal_test_support.hpp"
#include "support/test_shell.hpp"
#include "support/test_paths.hpp"

extern char** environ;

namespace briva::testing {
namespace {

class Writer {
 public:
  explicit Writer(const std::filesystem::path& journal) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const std::string binary = briva::test::path_from_environment("BRIVA_RECOVERY_CRASH_CHILD");
    const std::string path = journal.string();
    char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Writer() {
    kill();
    if (out_ >= 0) ::close(out_);
  }
  bool started() const { return pid_ > 0 && out_ >= 0; }

  // Reads until `lines` whole lines arrived ("ready", then one per
  // append) or `limit` passes.
  bool wait_lines(std::size_t lines, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (static_cast<std::size_t>(std::count(output_.begin(), output_.end(), '\n')) < lines) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
    }
    return true;
  }

  // SIGKILL, reap, and collect everything it printed. Returns its wait
  // status (or -1 when already reaped).
  int kill() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    while (read_some(1000)) {
    }
    return status;
  }

  // The highest sequence number the writer reported as appended.
  std::uint64_t last_acknowledged() const {
    std::uint64_t last = 0;
    std::size_t at = 0;
    while (true) {
      const auto end = output_.find('\n', at);
      if (end == std::string::npos) break;
      const auto line = output_.substr(at, end - at);
      if (!line.empty() && line != "ready") last = std::max<std::uint64_t>(last, std::stoull(line));
      at = end + 1;
    }
    return last;
  }

 private:
  bool read_some(int timeout_ms) {
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(out_, buffer, sizeof buffer);
    if (got <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

TEST(RecoveryCrash, JournalSurvives200Kills) {
  TempDir dir;
  const auto path = dir.path() / "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c.journal";
  std::mt19937 random(20240611);  // fixed: the same kill moments every run
  std::uniform_int_distribution<int> mode(0, 2);
  std::uniform_int_distribution<int> early_us(0, 4000);
  std::uniform_int_distribution<int> late_us(0, 6000);

  std::uint64_t held = 0;  // records in the journal after the last kill
  int runs_with_appends = 0;
  int runs_past_first_append = 0;  // each of these adds at least one record
  int torn_tails = 0;
  for (int run = 0; run < 200; ++run) {
    SCOPED_TRACE(run);
    Writer writer(path);
    ASSERT_TRUE(writer.started());
    // One run in three is killed while it may still be opening (and cutting
    // a torn tail), one after it opened, one after its first append.
    const int when = mode(random);
    runs_past_first_append += when == 2 ? 1 : 0;
    if (when == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(early_us(random)));
    } else {
      ASSERT_TRUE(writer.wait_lines(static_cast<std::size_t>(when), std::chrono::seconds(10)));
      std::this_thread::sleep_for(std::chrono::microseconds(late_us(random)));
    }
    const int status = writer.kill();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer stopped by itself (status " << status << ")";
    const std::uint64_t acknowledged = std::max(writer.last_acknowledged(), held);
    runs_with_appends += writer.last_acknowledged() > held ? 1 : 0;

    std::error_code ec;
    const auto size_before = std::filesystem::file_size(path, ec);
    auto journal = history::read_recovery_journal(history::default_journal_io(), path, test_key(), kTestIdentity);
    ASSERT_TRUE(journal) << journal.error();
    const auto& state = journal->state;
    const std::uint64_t count = state.confirmed.size();
    ASSERT_GE(count, acknowledged) << "a record whose append returned is missing";
    ASSERT_LE(count, acknowledged + 1) << "more records than were ever appended";
    std::uint64_t n = 0;
    for (const auto& [event_id, confirmed] : state.confirmed) {
      ++n;
      ASSERT_EQ(event_id, crash_event_id(n));
      auto expected = crash_record(n)["tokens"][0];
      expected["channel"] = n % 2 == 0 ? "M" : "K";
      ASSERT_EQ(confirmed.token, expected);
    }
    if (count > 0) {
      const auto& tail = state.drafts.at(crash_stream(count));
      ASSERT_EQ(tail.size(), 1u);
      EXPECT_EQ(tail[0]["text"], crash_draft_text(count));
    }
    held = count;
    torn_tails += !ec && std::filesystem::file_size(path) < size_before ? 1 : 0;
  }
  std::printf("records held: %llu, runs with appends: %d, torn tails cut: %d\n", static_cast<unsigned long long>(held), runs_with_appends,
              torn_tails);
  // The kills did land among appends, not only before them. How many appends
  // fit between kills depends on the machine's load, so only what every run
  // waited for is counted on.
  EXPECT_GT(runs_past_first_append, 50);
  EXPECT_GE(runs_with_appends, runs_past_first_append);
  EXPECT_GE(held, static_cast<std::uint64_t>(runs_past_first_append));
}

}  // namespace
}  // namespace briva::testing
