#pragma once
// What the journal tests share: a file layer whose steps can be made
// to fail, an in-memory credential store, a fixed key and record builders.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/recovery_journal.hpp"
#include "platform/credential_store.hpp"
#include "platform/journal_files.hpp"

namespace briva::testing {

using nlohmann::json;

// The operating system's files, with failures injected per step. Counters
// tell which steps ran.
class FaultyJournalFiles final : public platform::JournalFiles {
 public:
  struct Failure {
    int times = 0;  // how many calls still fail
    std::string text = "injected failure";
    bool transient = false;
  };
  Failure fail_append_open, fail_append_write, fail_append_sync, fail_replace, fail_create_exclusive, fail_file_size;
  std::uint64_t extra_size = 0;  // added to every file_size answer
  // Runs once, at the next opening of a journal to read it.
  std::function<void()> before_next_open;
  int append_opens = 0;           // successful ones
  int replaces = 0;               // successful ones

  platform::IoResult<std::unique_ptr<platform::JournalFile>> open_or_create(const std::filesystem::path& path) override;
  platform::IoResult<std::unique_ptr<platform::JournalFile>> open_for_append(const std::filesystem::path& path) override;
  platform::IoResult<std::unique_ptr<platform::JournalFile>> create_exclusive(const std::filesystem::path& path) override;
  platform::IoResult<std::uint64_t> file_size(const std::filesystem::path& path) override;
  platform::IoStatus replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  platform::IoStatus remove_file(const std::filesystem::path& path) override;
  platform::IoStatus create_directories(const std::filesystem::path& path) override;

 private:
  friend class FaultyAppendFile;
  std::shared_ptr<platform::JournalFiles> real_ = platform::make_journal_files();
};

// A JournalIo over FaultyJournalFiles that records its waits instead of
// sleeping.
struct TestIo {
  std::shared_ptr<FaultyJournalFiles> files = std::make_shared<FaultyJournalFiles>();
  std::shared_ptr<std::vector<std::chrono::milliseconds>> waits = std::make_shared<std::vector<std::chrono::milliseconds>>();
  std::shared_ptr<const history::JournalIo> io() const;
};

// Entries by (service, account); operations can be made to fail.
class MemoryCredentialStore final : public platform::CredentialStore {
 public:
  std::optional<platform::CredentialError> open_failure, get_failure, set_failure;
  platform::CredentialResult<std::unique_ptr<platform::CredentialEntry>> open(std::string_view service, std::string_view account) override;

  void put(const std::string& service, const std::string& account, const std::string& secret);
  std::optional<std::string> get(const std::string& service, const std::string& account) const;
  int sets() const;
  int calls() const;

 private:
  friend class MemoryCredentialEntry;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  int sets_ = 0;
  int calls_ = 0;
};

history::RecoveryKey test_key(unsigned char first = 1);
inline constexpr const char* kTestIdentity =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08/0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c";
inline constexpr const char* kStreamA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
inline constexpr const char* kStreamB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

json token(const std::string& event_id, const std::string& text, std::optional<std::uint64_t> recording_ms = std::nullopt,
           std::optional<std::string> segment_id = std::nullopt);
json frame(const std::string& stream, const std::string& channel, const json& tokens, const json& clear_revision = nullptr);
json checkpoint(std::optional<std::uint64_t> duration_sec, std::optional<bool> finish_requested = std::nullopt);

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// The plaintexts of a journal file's whole frames, in order, decrypted
// frame by frame.
std::vector<json> file_records(const std::filesystem::path& path, const history::RecoveryKey& key, const std::string& identity);

}  // namespace briva::testing
