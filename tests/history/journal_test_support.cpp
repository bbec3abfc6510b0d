/*
 * Puts injected failures and counters between the journal code and the real files, keeps
 * credentials in memory, and builds and decodes journal records. Steps that can be made to fail
 * ask take() before they reach the real layer; a file opened for append comes back as a
 * FaultyAppendFile, which asks the same owner at each write and sync. Credential entries work
 * alike: they keep a reference to their store and use its map under its mutex on each call. Both
 * owners must outlive the objects they hand out.
 */
#include "journal_test_support.hpp"

#include <fstream>
#include <sstream>
#include <utility>

#include "history/recovery_journal_format.hpp"

namespace briva::testing {

namespace {

// Takes one failure from `failure` when any are left.
std::optional<platform::IoError> take(FaultyJournalFiles::Failure& failure) {
  // With times at 2 the next two calls fail and the third goes through; the text and the transient
  // flag stay set for reuse.
  if (failure.times <= 0) return std::nullopt;
  --failure.times;
  return platform::IoError{failure.text, failure.transient};
}

}  // namespace

class FaultyAppendFile final : public platform::JournalFile {
 public:
  FaultyAppendFile(FaultyJournalFiles& owner, std::unique_ptr<platform::JournalFile> real) : owner_(owner), real_(std::move(real)) {}
  platform::IoResult<std::uint64_t> size() override { return real_->size(); }
  platform::IoResult<std::string> read_all() override { return real_->read_all(); }
  platform::IoStatus write_all(std::string_view bytes) override {
    // Of a 101-byte frame 50 bytes are written. The result of that partial write is dropped, so
    // the caller gets the injected error.
    if (auto failure = take(owner_.fail_append_write)) {
      // A write that fails midway leaves part of the frame behind.
      (void)real_->write_all(bytes.substr(0, bytes.size() / 2));
      return *failure;
    }
    return real_->write_all(bytes);
  }
  platform::IoStatus sync() override {
    if (auto failure = take(owner_.fail_append_sync)) return *failure;
    return real_->sync();
  }
  platform::IoStatus truncate(std::uint64_t length) override { return real_->truncate(length); }

 private:
  FaultyJournalFiles& owner_;
  std::unique_ptr<platform::JournalFile> real_;
};

platform::IoResult<std::unique_ptr<platform::JournalFile>> FaultyJournalFiles::open_or_create(const std::filesystem::path& path) {
  // The hook is cleared before it runs, so a hook that opens a journal through this layer doesn't
  // call itself again.
  if (auto hook = std::exchange(before_next_open, nullptr)) hook();
  return real_->open_or_create(path);
}

platform::IoResult<std::unique_ptr<platform::JournalFile>> FaultyJournalFiles::open_for_append(const std::filesystem::path& path) {
  if (auto failure = take(fail_append_open)) return *failure;
  auto opened = real_->open_for_append(path);
  if (!opened) return opened;
  ++append_opens;
  // Only files opened here are wrapped; those from open_or_create and create_exclusive write
  // without injected failures.
  return std::unique_ptr<platform::JournalFile>(std::make_unique<FaultyAppendFile>(*this, std::move(opened.value())));
}

platform::IoResult<std::unique_ptr<platform::JournalFile>> FaultyJournalFiles::create_exclusive(const std::filesystem::path& path) {
  if (auto failure = take(fail_create_exclusive)) return *failure;
  return real_->create_exclusive(path);
}

platform::IoResult<std::uint64_t> FaultyJournalFiles::file_size(const std::filesystem::path& path) {
  if (auto failure = take(fail_file_size)) return *failure;
  auto size = real_->file_size(path);
  if (!size) return size;
  // Lets a small file pass for a large one. The size() of an open file doesn't include the extra.
  return size.value() + extra_size;
}

platform::IoStatus FaultyJournalFiles::replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // An injected failure returns before the real replace, so both files stay as they were.
  if (auto failure = take(fail_replace)) return *failure;
  auto done = real_->replace(from, to);
  if (done) ++replaces;
  return done;
}

platform::IoStatus FaultyJournalFiles::remove_file(const std::filesystem::path& path) { return real_->remove_file(path); }

platform::IoStatus FaultyJournalFiles::create_directories(const std::filesystem::path& path) { return real_->create_directories(path); }

std::shared_ptr<const history::JournalIo> TestIo::io() const {
  // The callback shares the vector rather than pointing at this TestIo, so waits are still
  // recorded if the JournalIo outlives it.
  auto recorded = waits;
  return std::make_shared<const history::JournalIo>(
      history::JournalIo{files, [recorded](std::chrono::milliseconds wait) { recorded->push_back(wait); }});
}

class MemoryCredentialEntry final : public platform::CredentialEntry {
 public:
  MemoryCredentialEntry(MemoryCredentialStore& store, std::pair<std::string, std::string> name) : store_(store), name_(std::move(name)) {}
  platform::CredentialResult<std::string> get_password() override {
    std::lock_guard lock(store_.mutex_);
    // The call is counted before the failure is checked, so failed calls count too.
    ++store_.calls_;
    if (store_.get_failure) return *store_.get_failure;
    const auto it = store_.entries_.find(name_);
    if (it == store_.entries_.end()) return platform::CredentialError::missing("No matching entry found in secure storage");
    return it->second;
  }
  platform::CredentialStatus set_password(std::string_view secret) override {
    std::lock_guard lock(store_.mutex_);
    ++store_.calls_;
    // A refused set leaves the old secret in place and doesn't raise sets_.
    if (store_.set_failure) return *store_.set_failure;
    ++store_.sets_;
    store_.entries_[name_] = std::string(secret);
    return platform::CredentialDone{};
  }
  platform::CredentialStatus delete_credential() override {
    std::lock_guard lock(store_.mutex_);
    ++store_.calls_;
    if (store_.entries_.erase(name_) == 0) return platform::CredentialError::missing("No matching entry found in secure storage");
    return platform::CredentialDone{};
  }

 private:
  MemoryCredentialStore& store_;
  std::pair<std::string, std::string> name_;
};

// Opening succeeds for a name without an entry; the missing error comes from get_password or
// delete_credential.
platform::CredentialResult<std::unique_ptr<platform::CredentialEntry>> MemoryCredentialStore::open(std::string_view service,
                                                                                                   std::string_view account) {
  {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (open_failure) return *open_failure;
  }
  return std::unique_ptr<platform::CredentialEntry>(
      std::make_unique<MemoryCredentialEntry>(*this, std::make_pair(std::string(service), std::string(account))));
}

// Bypasses the counters and injected failures, so a test can prepare entries without changing what
// it measures.
void MemoryCredentialStore::put(const std::string& service, const std::string& account, const std::string& secret) {
  std::lock_guard lock(mutex_);
  entries_[{service, account}] = secret;
}

std::optional<std::string> MemoryCredentialStore::get(const std::string& service, const std::string& account) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find({service, account});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

int MemoryCredentialStore::sets() const {
  std::lock_guard lock(mutex_);
  return sets_;
}

int MemoryCredentialStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

history::RecoveryKey test_key(unsigned char first) {
  history::RecoveryKey key;
  // The cast wraps past 255: a first of 255 gives 255, 0, 1 and so on.
  for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<unsigned char>(first + i);
  return key;
}

json token(const std::string& event_id, const std::string& text, std::optional<std::uint64_t> recording_ms,
           std::optional<std::string> segment_id) {
  // An empty event_id makes a draft: is_final is false and the event_id key is left out.
  json t{{"text", text}, {"is_final", !event_id.empty()}};
  if (!event_id.empty()) t["event_id"] = event_id;
  if (recording_ms) t["recording_ms"] = *recording_ms;
  if (segment_id) t["segment_id"] = *segment_id;
  return t;
}

json frame(const std::string& stream, const std::string& channel, const json& tokens, const json& clear_revision) {
  return json{{"type", "frame"}, {"stream_id", stream}, {"channel", channel}, {"clear_revision", clear_revision}, {"tokens", tokens}};
}

json checkpoint(std::optional<std::uint64_t> duration_sec, std::optional<bool> finish_requested) {
  json c{{"type", "checkpoint"}};
  // An absent value leaves its key out, while a finish_requested of false is written as false.
  if (duration_sec) c["duration_sec"] = *duration_sec;
  if (finish_requested) c["finish_requested"] = *finish_requested;
  return c;
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that can't be opened gives an empty string.
  out << in.rdbuf();
  return out.str();
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<json> file_records(const std::filesystem::path& path, const history::RecoveryKey& key, const std::string& identity) {
  const auto bytes = read_bytes(path);
  std::vector<json> records;
  std::size_t at = 0;
  while (bytes.size() - at >= 4) {
    std::uint32_t length = 0;
    // The length is little-endian: bytes 2c 01 00 00 mean 300, so the next frame starts 304 bytes
    // further on.
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    if (bytes.size() - at - 4 < length) break;
    auto plaintext = history::open_recovery_frame(key, identity, std::string_view(bytes).substr(at + 4, length));
    // A frame that doesn't open keeps its place as a text entry, so the indexes of later records
    // still match their frames.
    records.push_back(plaintext ? json::parse(*plaintext) : json("<unreadable: " + plaintext.error() + ">"));
    at += 4 + length;
  }
  return records;
}

}  // namespace briva::testing
