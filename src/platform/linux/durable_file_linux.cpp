/*
 * Reads the head of a regular file and writes files so that their content is flushed to disk
 * before success is reported. Both writers share one write loop: one creates a file that must not
 * exist yet and removes it again on failure, the other fills a temporary file and renames it over
 * the target. Readers of the target therefore see the old or the new content, not a half-written
 * one.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "logging/log.hpp"
#include "platform/durable_file.hpp"
#include "platform/linux/posix_error.hpp"
#include "platform/linux/unique_fd.hpp"

namespace briva::platform {

namespace {

Status durable_file_linux_write_all(int fd, std::string_view content) {
  // write may take fewer bytes than offered, so the view shrinks by what was taken: 10 bytes with
  // 4 written leaves 6 for the next turn. Empty content writes nothing and succeeds.
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return posix_error("write", errno);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status fill_and_close(const std::filesystem::path& temporary, std::string_view content) {
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return posix_error("create", errno);
  Status done = durable_file_linux_write_all(fd, content);
  // Flushed before replace_file_atomically renames it; otherwise a crash could leave the target's
  // name on a file whose data never reached the disk.
  if (done && ::fsync(fd) != 0) done = posix_error("flush", errno);
  // Closed exactly once; its own error matters only when all else went well.
  if (::close(fd) != 0 && done) done = posix_error("close", errno);
  return done;
}

}  // namespace

std::optional<std::string> read_regular_file_head(const std::filesystem::path& path, std::size_t max_bytes) {
  // Checked before opening, so no device is opened at all, and again on the
  // open file, which another program may have put in its place meanwhile;
  // a pipe opened without waiting then gives nothing.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return std::nullopt;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return std::nullopt;
  // The whole limit is allocated up front and cut to what was read, so an empty file gives an
  // empty string, not nullopt.
  std::string head(max_bytes, '\0');
  std::size_t got = 0;
  while (got < max_bytes) {
    const ssize_t n = ::read(fd.get(), head.data() + got, max_bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

std::optional<NewFileFailure> write_new_file_durably(const std::filesystem::path& path, std::string_view content) {
  using Step = NewFileFailure::Step;
  // O_EXCL fails on an existing name, so the unlink further down can only follow a creation by
  // this call.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return NewFileFailure{Step::Create, errno_text(errno), errno == EEXIST};
  std::optional<NewFileFailure> failure;
  if (auto written = durable_file_linux_write_all(fd, content); !written) {
    auto text = written.error();
    if (text.starts_with("write: ")) text.erase(0, 7);
    failure = NewFileFailure{Step::Write, std::move(text)};
  }
  else if (::fsync(fd) != 0) failure = NewFileFailure{Step::Sync, errno_text(errno)};
  if (::close(fd) != 0 && !failure) failure = NewFileFailure{Step::Sync, errno_text(errno)};
  if (failure) (void)::unlink(path.c_str());
  return failure;
}

Status replace_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temporary,
                               std::string_view content) {
  Status filled = fill_and_close(temporary, content);
  if (filled && ::rename(temporary.c_str(), target.c_str()) != 0) filled = posix_error("rename", errno);
  if (!filled) {
    (void)::unlink(temporary.c_str());
    return filled;
  }
  // A bare name such as "a.txt" has no parent path; its folder is the current one.
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The rename has already taken effect here, so a failed folder flush is logged and the call
  // still succeeds.
  if (!dir.valid() || ::fsync(dir.get()) != 0)
    log::warn("briva_assistant_lib::platform", "file: folder flush after rename failed (non-fatal)",
              {{"path", target.string()}, {"error", errno_text(errno)}});
  return {};
}

}  // namespace briva::platform
