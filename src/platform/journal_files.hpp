#pragma once
// File operations of an append-only journal: every step the journal takes
// is one call here, so that each can be made durable (and, in tests, made
// to fail) on its own. Creating or renaming a file is followed by a flush
// of its folder, so the new name survives a crash.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace briva::platform {

// A failed file operation: "<step>: <system text>". Transient failures
// (access denied, busy, would block) may succeed when tried again.
struct IoError {
  std::string text;
  bool transient = false;
};

template <class T>
class [[nodiscard]] IoResult {
 public:
  IoResult(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  IoResult(IoError error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(data_); }
  const T& value() const { return std::get<0>(data_); }
  const IoError& error() const { return std::get<1>(data_); }

 private:
  std::variant<T, IoError> data_;
};

struct IoDone {};
using IoStatus = IoResult<IoDone>;

// One open file; closed when destroyed.
class JournalFile {
 public:
  virtual ~JournalFile() = default;
  virtual IoResult<std::uint64_t> size() = 0;
  // The whole content from the start.
  virtual IoResult<std::string> read_all() = 0;
  // Writes every byte at the file's position (the end, for append opens).
  virtual IoStatus write_all(std::string_view bytes) = 0;
  // Flushes the file's data to the storage device.
  virtual IoStatus sync() = 0;
  // Sets the end of the file.
  virtual IoStatus truncate(std::uint64_t size) = 0;
};

class JournalFiles {
 public:
  virtual ~JournalFiles() = default;
  // Read and write; creates the file when missing, never truncates.
  virtual IoResult<std::unique_ptr<JournalFile>> open_or_create(const std::filesystem::path& path) = 0;
  // Appending only; fails when the file does not exist.
  virtual IoResult<std::unique_ptr<JournalFile>> open_for_append(const std::filesystem::path& path) = 0;
  // Writing; fails when the name exists (no link is followed).
  virtual IoResult<std::unique_ptr<JournalFile>> create_exclusive(const std::filesystem::path& path) = 0;
  // Size from the file's metadata.
  virtual IoResult<std::uint64_t> file_size(const std::filesystem::path& path) = 0;
  // Renames `from` over `to` and flushes the folder.
  virtual IoStatus replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes one file; a missing file is not an error.
  virtual IoStatus remove_file(const std::filesystem::path& path) = 0;
  // Creates the folder and its missing parents, each made durable.
  virtual IoStatus create_directories(const std::filesystem::path& path) = 0;
};

// The operating system's files.
std::shared_ptr<JournalFiles> make_journal_files();

}  // namespace briva::platform
