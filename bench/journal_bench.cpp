// How long one recovery-journal append takes while a meeting goes on: 4 KB
// records (one confirmed token and a draft each) on the real file system
// with the flushes to disk left out, appended until the file has passed the
// 16 MiB compaction threshold and the compaction started there has been
// replaced over the journal. Reports the appends' p50, p99 and maximum in
// microseconds, the append that crossed the threshold, and how many appends
// the compaction was spread over. Goal: p99 under 1 ms, compaction included.
// For comparison, the whole compaction done at once (as an explicit
// compact_recovery_journal call does it) is timed on the same journal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "history/recovery_journal.hpp"
#include "journal_test_support.hpp"
#include "platform/journal_files.hpp"

namespace {

using namespace briva;
using Clock = std::chrono::steady_clock;

// The system's files, with every flush to disk skipped: the figure is the
// journal's own cost, not the disk's.
class UnflushedFile final : public platform::JournalFile {
 public:
  explicit UnflushedFile(std::unique_ptr<platform::JournalFile> file) : file_(std::move(file)) {}
  platform::IoResult<std::uint64_t> size() override { return file_->size(); }
  platform::IoResult<std::string> read_all() override { return file_->read_all(); }
  platform::IoStatus write_all(std::string_view bytes) override { return file_->write_all(bytes); }
  platform::IoStatus sync() override { return platform::IoDone{}; }
  platform::IoStatus truncate(std::uint64_t size) override { return file_->truncate(size); }

 private:
  std::unique_ptr<platform::JournalFile> file_;
};

class UnflushedFiles final : public platform::JournalFiles {
 public:
  using Opened = platform::IoResult<std::unique_ptr<platform::JournalFile>>;
  Opened open_or_create(const std::filesystem::path& path) override { return wrap(real_->open_or_create(path)); }
  Opened open_for_append(const std::filesystem::path& path) override { return wrap(real_->open_for_append(path)); }
  Opened create_exclusive(const std::filesystem::path& path) override { return wrap(real_->create_exclusive(path)); }
  platform::IoResult<std::uint64_t> file_size(const std::filesystem::path& path) override { return real_->file_size(path); }
  platform::IoStatus replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return real_->replace(from, to);
  }
  platform::IoStatus remove_file(const std::filesystem::path& path) override { return real_->remove_file(path); }
  platform::IoStatus create_directories(const std::filesystem::path& path) override { return real_->create_directories(path); }

 private:
  static Opened wrap(Opened opened) {
    if (!opened) return opened.error();
    return std::unique_ptr<platform::JournalFile>(std::make_unique<UnflushedFile>(std::move(opened.value())));
  }
  std::shared_ptr<platform::JournalFiles> real_ = platform::make_journal_files();
};

std::shared_ptr<const history::JournalIo> unflushed_io() {
  return std::make_shared<const history::JournalIo>(
      history::JournalIo{std::make_shared<UnflushedFiles>(), [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }});
}

// Record n: about 4 KB once sealed.
nlohmann::json record(std::uint64_t n) {
  const std::string id = std::to_string(1'000'000 + n);
  std::string text(3'900, 'a');
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + (n + i) % 26);
  return testing::frame(testing::kStreamA, n % 2 == 0 ? "M" : "K",
                        nlohmann::json::array({testing::token("e" + id, text, n * 100, std::string(testing::kStreamA) + ":" + id),
                                               testing::token("", "draft " + id)}));
}

struct Folder {
  Folder() {
    std::random_device random;
    path = std::filesystem::temp_directory_path() / ("briva-journal-bench-" + std::to_string(random()));
    std::filesystem::create_directories(path);
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

history::RecoveryJournal open_journal(const std::filesystem::path& folder) {
  auto opened = history::read_recovery_journal(unflushed_io(), folder / "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c.journal",
                                               testing::test_key(), testing::kTestIdentity);
  if (!opened) throw std::runtime_error(opened.error());
  return std::move(opened.value());
}

double percentile(std::vector<double> sorted, double p) {
  std::sort(sorted.begin(), sorted.end());
  return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
}

void AppendThroughCompaction(benchmark::State& state) {
  std::vector<double> all_us;
  double crossing_us = 0.0;
  double rewrite_appends = 0.0;
  for (auto _ : state) {
    Folder folder;
    auto journal = open_journal(folder.path);
    const auto threshold = journal.compaction_threshold;
    bool crossed = false;
    bool compacted = false;
    std::uint64_t n = 0;
    while (!compacted) {
      const auto before = Clock::now();
      auto appended = history::append_recovery_record(journal, record(++n));
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - before).count();
      if (!appended) {
        state.SkipWithError(appended.error().c_str());
        return;
      }
      all_us.push_back(us);
      if (!crossed && std::filesystem::file_size(journal.path) > threshold) {
        crossed = true;
        crossing_us = us;
      }
      if (journal.rewrite) rewrite_appends += 1;
      compacted = journal.compaction_threshold > threshold;
    }
  }
  state.counters["appends"] = benchmark::Counter(static_cast<double>(all_us.size()), benchmark::Counter::kAvgIterations);
  state.counters["p50_us"] = percentile(all_us, 0.50);
  state.counters["p99_us"] = percentile(all_us, 0.99);
  state.counters["max_us"] = *std::max_element(all_us.begin(), all_us.end());
  state.counters["crossing_us"] = crossing_us;
  state.counters["spread_over"] = benchmark::Counter(rewrite_appends, benchmark::Counter::kAvgIterations);
}
BENCHMARK(AppendThroughCompaction)->Unit(benchmark::kMillisecond)->Iterations(1);

void WholeCompactionAtOnce(benchmark::State& state) {
  Folder folder;
  auto journal = open_journal(folder.path);
  // Just under the threshold, so that no compaction starts on its own.
  for (std::uint64_t n = 1; std::filesystem::file_size(journal.path) + 8'192 < journal.compaction_threshold; ++n) {
    if (auto appended = history::append_recovery_record(journal, record(n)); !appended) {
      state.SkipWithError(appended.error().c_str());
      return;
    }
  }
  for (auto _ : state) {
    if (auto compacted = history::compact_recovery_journal(journal); !compacted) state.SkipWithError(compacted.error().c_str());
  }
}
BENCHMARK(WholeCompactionAtOnce)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
