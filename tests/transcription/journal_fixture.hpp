/*
 * Creates a recovery journal in a folder named after the process id and the running test, shares
 * it through a handle, and reads its frames back from disk. It must be created inside a running
 * test, because the folder name comes from the current test's info, which is null elsewhere.
 */
#pragma once
// A meeting journal in a fresh folder, for the tests that append to one.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "history/journal_test_support.hpp"
#include "history/recovery_journal.hpp"
#include "history/recovery_registry.hpp"

namespace briva::transcription {

class TempJournal {
 public:
  TempJournal() {
    dir_ = std::filesystem::temp_directory_path() /
           ("transcription-journal-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier run under the same process id would otherwise bring old records
    // into this journal.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto journal = history::read_recovery_journal(io.io(), path(), testing::test_key(), testing::kTestIdentity);
    if (!journal) throw std::runtime_error(journal.error());
    handle = std::make_shared<history::SharedRecoveryJournal>(std::move(*journal));
  }
  ~TempJournal() { std::filesystem::remove_all(dir_); }
  std::filesystem::path path() const { return dir_ / "m.journal"; }
  // The "frame" records on disk, in order.
  std::vector<nlohmann::json> frames() const {
    std::vector<nlohmann::json> out;
    for (auto& record : testing::file_records(path(), testing::test_key(), testing::kTestIdentity))
      if (record.value("type", "") == "frame") out.push_back(record);
    return out;
  }

  // Declared before `handle`, so it is destroyed after this fixture's own reference to the
  // journal.
  testing::TestIo io;
  history::RecoveryJournalHandle handle;

 private:
  std::filesystem::path dir_;
};

}  // namespace briva::transcription
