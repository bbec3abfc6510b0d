// Appends records to a journal until it is killed: the writer side of the
// crash test. Prints "ready" once the journal is open, then the sequence
// number of every record whose append returned, one per line.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "crash_records.hpp"
#include "history/recovery_journal.hpp"
#include "journal_test_support.hpp"

namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  // Unbuffered: a line is out as soon as this returns.
  if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(5);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace briva;
  if (argc != 2) return 2;
  auto opened = history::read_recovery_journal(history::default_journal_io(), argv[1], testing::test_key(), testing::kTestIdentity);
  if (!opened) {
    std::fprintf(stderr, "open failed: %s\n", opened.error().c_str());
    return 3;
  }
  auto journal = std::move(opened.value());
  std::uint64_t seq = journal.state.confirmed.size();
  say("ready");
  for (;;) {
    ++seq;
    // Every append past the threshold: kills also land inside compactions
    // spread over appends, and inside their renames.
    journal.compaction_threshold = 1;
    if (auto appended = history::append_recovery_record(journal, testing::crash_record(seq)); !appended) {
      std::fprintf(stderr, "append %llu failed: %s\n", static_cast<unsigned long long>(seq), appended.error().c_str());
      return 4;
    }
    say(std::to_string(seq));
    // Rewrites often, so that kills also land inside a compaction.
    if (seq % 16 == 0) {
      if (auto compacted = history::compact_recovery_journal(journal); !compacted) {
        std::fprintf(stderr, "compaction failed: %s\n", compacted.error().c_str());
        return 4;
      }
    }
  }
}
