/*
 * Spawns a child with both output streams on pipes, and makes single HTTP requests with libcurl.
 * Nothing reads the pipes in the background: stdout moves into buffer_ and output_ only while
 * wait_for_line() runs, and stderr is read when errors() is called. The exit status is kept once
 * wait_exit() has reaped the child, and the destructor relies on it to know whether there is still
 * a process to kill.
 */
#include "support/program_process.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

namespace briva::test {

ProgramProcess::ProgramProcess(const std::string& binary, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env) {
  int out[2];
  int errs[2];
  // Close-on-exec keeps these four descriptors out of the child. The copies that dup2 makes as its
  // stdout and stderr don't carry the flag and stay open.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(errs, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errs[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The binary itself becomes argv[0], so args holds just what follows it.
  std::vector<std::string> argv_text{binary};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only after argv_text is complete, because growing the vector could move the
  // strings. The environment below is built in the same order.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // posix_spawn doesn't search PATH, so binary has to be a path. It returns the error number
  // itself, which is why rc and not errno is turned into text below.
  int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(errs[1]);
  stdout_fd_ = out[0];
  stderr_fd_ = errs[0];
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
}

ProgramProcess::~ProgramProcess() {
  // A child that wait_exit() has reaped must not be signalled, since its pid may belong to another
  // process by now. Otherwise waitpid collects the killed child, so no zombie stays behind.
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
}

// Does one read of at most 4096 bytes; false means timeout, end of file or an error. The timeout
// must not be negative, which poll takes as waiting without end, and wait_for_line() passes only
// positive ones.
bool ProgramProcess::read_some(std::chrono::milliseconds timeout) {
  pollfd pfd{stdout_fd_, POLLIN, 0};
  if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char chunk[4096];
  const auto n = ::read(stdout_fd_, chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  // buffer_ is used up line by line, while output_ keeps everything read so far for output().
  output_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> ProgramProcess::wait_for_line(const std::string& prefix, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t newline;
    // Buffered lines are looked at before the clock, so a line that has already been read is found
    // even with a zero timeout. Lines without the prefix are discarded, and an unfinished line
    // waits in buffer_ for its rest.
    while ((newline = buffer_.find('\n')) != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      if (line.rfind(prefix, 0) == 0) return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_some(left)) return std::nullopt;
  }
}

std::optional<int> ProgramProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      // A child ended by a signal is reported the way a shell does it: SIGKILL, number 9, gives
      // 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Returns what the pipe holds now without waiting for more. Reading removes the text, so a second
// call gives only what was written since.
std::string ProgramProcess::errors() {
  std::string text;
  char chunk[4096];
  ::fcntl(stderr_fd_, F_SETFL, O_NONBLOCK);
  ssize_t n;
  while ((n = ::read(stderr_fd_, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  return text;
}

namespace {
// Returning any other number than the bytes received would make curl abort the transfer.
size_t append_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}
}  // namespace

HttpReply http_request(const std::string& method, const std::string& url, const std::string& body,
                       const std::vector<std::string>& headers) {
  HttpReply reply;
  CURL* curl = curl_easy_init();
  if (!curl) throw std::runtime_error("curl_easy_init failed");
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps proxy settings in the environment from sending loopback calls elsewhere.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // curl keeps this pointer without copying the text, so body has to stay alive until the transfer
  // is over.
  if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  // A failed transfer leaves status at 0, which is how callers tell it from an HTTP answer.
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

}  // namespace briva::test
