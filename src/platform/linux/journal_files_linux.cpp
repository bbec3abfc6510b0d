/*
 * Provides durable file access for a journal on POSIX calls, handing out open files and doing the
 * folder-level work of creating, renaming and removing them. Opening yields a handle that owns its
 * descriptor; the caller then reads, writes, truncates and flushes through it. Written bytes are
 * durable only after sync(), while operations that flush a folder do so themselves before
 * reporting success. Failures come back as IoError values carrying the step, the errno text and
 * whether a retry may help.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/journal_files.hpp"
#include "platform/linux/posix_error.hpp"
#include "platform/linux/unique_fd.hpp"

namespace briva::platform {

namespace {

// Decides the retry flag of every IoError built here; codes outside this set, such as ENOSPC or
// ELOOP, are reported as lasting.
bool is_transient(int code) { return code == EACCES || code == EBUSY || code == EAGAIN || code == EWOULDBLOCK; }

IoError io_error(const std::string& step, int code) { return IoError{step + ": " + errno_text(code), is_transient(code)}; }

// A bare name like "log" has an empty parent, which open() would reject with ENOENT, so "." stands
// in for it.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// A new or renamed entry is on disk only once its folder is flushed.
IoStatus sync_folder(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return io_error("open folder", errno);
  if (::fsync(dir.get()) != 0) return io_error("flush folder", errno);
  return IoDone{};
}

class PosixJournalFile final : public JournalFile {
 public:
  explicit PosixJournalFile(UniqueFd fd) : fd_(std::move(fd)) {}

  IoResult<std::uint64_t> size() override {
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) return io_error("metadata", errno);
    return static_cast<std::uint64_t>(info.st_size);
  }

  // Takes the size once as the upper bound: bytes appended during the read are left out, and a
  // file that shrinks gives a shorter string.
  IoResult<std::string> read_all() override {
    auto length = size();
    if (!length) return length.error();
    std::string bytes(static_cast<std::size_t>(length.value()), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      // pread takes its own offset, so reading does not move the position at which write_all
      // continues.
      const ssize_t got = ::pread(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return io_error("read", errno);
      }
      if (got == 0) break;  // shortened meanwhile
      done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
  }

  // Loops because write() may accept only part: of 10 bytes with 4 taken, the last 6 go into the
  // next call. On an error, an earlier part may already be in the file.
  IoStatus write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return io_error("write", errno);
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return IoDone{};
  }

  IoStatus sync() override {
    if (::fsync(fd_.get()) != 0) return io_error("flush", errno);
    return IoDone{};
  }

  IoStatus truncate(std::uint64_t length) override {
    if (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0) return io_error("set end of file", errno);
    return IoDone{};
  }

 private:
  UniqueFd fd_;
};

IoResult<std::unique_ptr<JournalFile>> wrap(int fd) { return std::unique_ptr<JournalFile>(std::make_unique<PosixJournalFile>(UniqueFd(fd))); }

class PosixJournalFiles final : public JournalFiles {
 public:
  // Opens first and creates only on ENOENT. O_EXCL lets one creator win; a loser gets EEXIST and
  // goes round again to open the winner's file. A symlink as the last path component fails with
  // ELOOP.
  IoResult<std::unique_ptr<JournalFile>> open_or_create(const std::filesystem::path& path) override {
    for (;;) {
      const int existing = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      if (existing >= 0) return wrap(existing);
      if (errno == EINTR) continue;
      if (errno != ENOENT) return io_error("open", errno);
      const int created = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (created < 0) {
        if (errno == EEXIST || errno == EINTR) continue;  // another opener was first
        return io_error("create", errno);
      }
      auto file = wrap(created);
      if (auto synced = sync_folder(folder_of(path)); !synced) return synced.error();
      return file;
    }
  }

  // O_APPEND puts each write at the current end, even after truncate(). The handle is write-only,
  // so read_all() on a non-empty file fails.
  IoResult<std::unique_ptr<JournalFile>> open_for_append(const std::filesystem::path& path) override {
    for (;;) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
      if (fd >= 0) return wrap(fd);
      if (errno == EINTR) continue;
      return io_error("open for append", errno);
    }
  }

  // An existing file is an error here, EEXIST. The folder is not flushed, unlike in
  // open_or_create.
  IoResult<std::unique_ptr<JournalFile>> create_exclusive(const std::filesystem::path& path) override {
    for (;;) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd >= 0) return wrap(fd);
      if (errno == EINTR) continue;
      return io_error("create", errno);
    }
  }

  IoResult<std::uint64_t> file_size(const std::filesystem::path& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return io_error("metadata", errno);
    return static_cast<std::uint64_t>(info.st_size);
  }

  // rename() swaps the name atomically but does not flush the contents, so sync the source file
  // first. An error from the folder flush arrives after the rename has taken effect.
  IoStatus replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return io_error("rename", errno);
    return sync_folder(folder_of(to));
  }

  // A file that is already gone counts as removed, so repeating the call is harmless.
  IoStatus remove_file(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return io_error("remove", errno);
    return IoDone{};
  }

  IoStatus create_directories(const std::filesystem::path& path) override {
    // The missing folders, outermost first; each new one is flushed into
    // its parent.
    std::vector<std::filesystem::path> missing;
    // Climbs until a folder exists. For "a/b/c" with only "a" present, it collects "a/b/c" then
    // "a/b", and the reverse pass below creates "a/b" first.
    for (auto folder = path; !folder.empty(); folder = folder.parent_path()) {
      struct stat info {};
      if (::stat(folder.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) return io_error("create folder", ENOTDIR);
        break;
      }
      if (errno != ENOENT) return io_error("create folder", errno);
      missing.push_back(folder);
      // The parent of "/" is "/" itself, so without this check the climb would not end.
      if (folder == folder.root_path() || folder.parent_path() == folder) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      // EEXIST is accepted because another process may have made the folder since the stat().
      if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return io_error("create folder", errno);
      if (auto synced = sync_folder(folder_of(*it)); !synced) return synced.error();
    }
    return IoDone{};
  }
};

}  // namespace

std::shared_ptr<JournalFiles> make_journal_files() { return std::make_shared<PosixJournalFiles>(); }

}  // namespace briva::platform
