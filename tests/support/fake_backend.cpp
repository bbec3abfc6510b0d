/*
 * Starts a Node script as a child process and drives it over HTTP on the loopback address. The
 * constructor spawns it with piped stdin and stdout and blocks until its first output line, a JSON
 * object, gives the port. The control methods then make blocking libcurl calls under /__control,
 * and a transport error or a status outside 200 to 299 becomes an exception. stop() ends and reaps
 * the child; the destructor calls it, and so do the constructor's failure paths, since a
 * constructor that throws never reaches its destructor.
 */
#include "fake_backend.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/test_paths.hpp"

namespace briva::test {
namespace {

// Covers the whole wait for the ready line, not each separate read.
constexpr auto kStartTimeout = std::chrono::seconds(15);
// How long the peer may take to exit after SIGTERM before it is killed.
constexpr auto kStopGrace = std::chrono::seconds(3);
constexpr auto kPollInterval = std::chrono::milliseconds(20);
// Typed long because curl_easy_setopt is variadic and reads this option as a long.
constexpr long kControlTimeoutMs = 10'000;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("FakeBackend: " + what); }

std::string errno_text(int error) { return std::strerror(error); }

// Pipe ends must not land on 0..2: if the test process runs with a closed
// stdin, dup2 onto the same number would keep close-on-exec set and the peer
// would start with no stdin and stop at once.
int above_stdio(int fd) {
  if (fd > STDERR_FILENO) return fd;
  // Picks the lowest free descriptor from 3 upwards, so a pipe end that landed on 0 moves to 3 or
  // higher.
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // Saved first, because close() may overwrite errno before the failure is reported.
  const int saved = errno;
  ::close(fd);
  if (moved < 0) fail("fcntl: " + errno_text(saved));
  return moved;
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

Pipe make_pipe() {
  std::array<int, 2> fds{};
  // Close-on-exec keeps the raw pipe ends out of the child, which gets only the dup2 copies. If it
  // inherited the write end of its own stdin, it would never see that input end.
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) fail("pipe2: " + errno_text(errno));
  return Pipe{above_stdio(fds[0]), above_stdio(fds[1])};
}

// Resetting to -1 makes a second close harmless, which stop() relies on when it runs more than
// once.
void close_fd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void init_curl_once() {
  static std::once_flag once;
  // If the initialisation throws, the flag stays unset and the next call tries again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fail("curl_global_init failed");
  });
}

std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  // libcurl treats any other count as a write error and aborts the transfer.
  return size * count;
}

struct Answer {
  long status = 0;
  std::string body;
};

// A null post_body sends a GET; a non-null one sends a POST, even when the string is empty.
Answer call(const std::string& url, const std::string* post_body) {
  init_curl_once();
  CURL* handle = curl_easy_init();
  if (handle == nullptr) fail("curl_easy_init failed");
  Answer answer;
  curl_slist* headers = nullptr;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // Ignores proxy settings from the environment, which could otherwise send loopback requests
  // elsewhere.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kControlTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &append_to_string);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
  if (post_body != nullptr) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps this pointer without copying, so the caller's string must live until the
    // transfer ends. The explicit size below also covers empty bodies and bodies with embedded
    // zero bytes.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, post_body->c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  }
  const CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  // Both handles are released before the checks that may throw.
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
  if (code != CURLE_OK) fail(url + ": " + curl_easy_strerror(code));
  if (answer.status < 200 || answer.status > 299) {
    fail(url + " answered " + std::to_string(answer.status) + ": " + answer.body);
  }
  return answer;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // A plain char can be negative, and shifting it would index outside kHex. As unsigned, byte
    // 0xD0 gives 13 and 0, written as %D0.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' ||
                       c == '~' || c == '/';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4U];
      out += kHex[byte & 0x0FU];
    }
  }
  return out;
}

// Reads the peer's first stdout line, which names its port.
std::string read_first_line(int fd, pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  std::string line;
  while (line.find('\n') == std::string::npos) {
    // Recomputed on every pass, so partial lines and interrupted polls use up the same deadline
    // and cannot extend it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) fail("peer (pid " + std::to_string(pid) + ") did not report its port in time");
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      fail("poll: " + errno_text(errno));
    }
    if (ready == 0) continue;
    std::array<char, 256> buffer{};
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("read: " + errno_text(errno));
    }
    // A read of zero means every write end is closed. The constructor closes its own copy before
    // calling this, so a peer that dies early is noticed without waiting for the deadline.
    if (got == 0) fail("peer exited before reporting its port (see its stderr above)");
    line.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return line.substr(0, line.find('\n'));
}

}  // namespace

FakeBackend::FakeBackend() {
  const std::string script = source_dir() + "/local-stack/fake-backend.mjs";
  Pipe to_peer = make_pipe();
  Pipe from_peer = make_pipe();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copy, so these two descriptors survive into the peer.
  posix_spawn_file_actions_adddup2(&actions, to_peer.read_end, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_peer.write_end, STDOUT_FILENO);

  // The test process may block or ignore signals for its own reasons; the
  // peer must still stop on SIGTERM.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // argv needs writable char pointers, and these strings must stay alive until the spawn call
  // returns.
  std::string program = "node";
  std::string script_arg = script;
  std::vector<char*> argv{program.data(), script_arg.data(), nullptr};
  const int spawned = ::posix_spawnp(&pid_, "node", &actions, &attributes, argv.data(), ::environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent keeps only its own ends. Holding the write end of stdout would prevent an
  // end-of-file when the peer exits.
  close_fd(to_peer.read_end);
  close_fd(from_peer.write_end);
  stdin_fd_ = to_peer.write_end;
  stdout_fd_ = from_peer.read_end;
  if (spawned != 0) {
    // posix_spawnp returns the error number and leaves the pid unspecified on failure, so it is
    // cleared before stop() could signal it.
    pid_ = -1;
    stop();
    fail("cannot start node: " + errno_text(spawned));
  }

  try {
    const auto ready = nlohmann::json::parse(read_first_line(stdout_fd_, pid_));
    const int port = ready.at("port").get<int>();
    // Checked as an int before narrowing: 70000 would otherwise wrap to 4464 and look like a valid
    // port. The exception thrown here is not a JSON one, so the catch-all handler below cleans up.
    if (port <= 0 || port > 65535) fail("peer reported port " + std::to_string(port));
    port_ = static_cast<std::uint16_t>(port);
  } catch (const nlohmann::json::exception& error) {
    stop();
    fail(std::string("unreadable ready line: ") + error.what());
  } catch (...) {
    stop();
    throw;
  }
}

FakeBackend::~FakeBackend() { stop(); }

void FakeBackend::stop() noexcept {
  // Closing stdin comes first, giving the peer an end of input as well as the signal that follows.
  close_fd(stdin_fd_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    bool reaped = false;
    while (!reaped && std::chrono::steady_clock::now() < deadline) {
      const pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
      // An error other than an interruption, such as no such child, also counts as done. Waiting
      // on would end in a SIGKILL to a pid that may no longer be this child.
      reaped = done == pid_ || (done < 0 && errno != EINTR);
      if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!reaped) {
      ::kill(pid_, SIGKILL);
      // SIGKILL cannot be caught, so a blocking wait is enough here; it is repeated only when a
      // signal interrupts it.
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }
  close_fd(stdout_fd_);
}

std::string FakeBackend::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

nlohmann::json FakeBackend::requests(std::string_view path, bool with_bodies) const {
  std::string url = base_url() + "/__control/requests";
  std::string query;
  if (!path.empty()) query += "path=" + percent_encode(path);
  // The separator depends on whether a path came first: "/a b" without bodies gives
  // ?path=/a%20b&bodies=0, and no path gives ?bodies=0.
  if (!with_bodies) query += std::string(query.empty() ? "" : "&") + "bodies=0";
  if (!query.empty()) url += "?" + query;
  return nlohmann::json::parse(call(url, nullptr).body);
}

void FakeBackend::reset() {
  const std::string empty;
  // Passing the address of an empty string, not null, is what makes this a POST.
  call(base_url() + "/__control/reset", &empty);
}

void FakeBackend::script(const nlohmann::json& rule) {
  const std::string body = rule.dump();
  call(base_url() + "/__control/script", &body);
}

nlohmann::json FakeBackend::configure_meeting(std::string_view meeting_id, const nlohmann::json& settings) {
  const std::string body = settings.dump();
  return nlohmann::json::parse(call(base_url() + "/__control/meetings/" + std::string(meeting_id), &body).body);
}

nlohmann::json FakeBackend::control(std::string_view route, const std::optional<nlohmann::json>& body) const {
  const std::string url = base_url() + "/__control/" + std::string(route);
  const std::string text = body ? body->dump() : std::string();
  auto answer = call(url, body ? &text : nullptr);
  // An empty answer becomes JSON null, because parsing an empty string would throw.
  return answer.body.empty() ? nlohmann::json(nullptr) : nlohmann::json::parse(answer.body);
}

nlohmann::json FakeBackend::meeting(std::string_view meeting_id) const {
  return nlohmann::json::parse(call(base_url() + "/__control/meetings/" + std::string(meeting_id), nullptr).body);
}

nlohmann::json FakeBackend::wait_for_requests(std::string_view path, std::size_t count,
                                              std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    nlohmann::json seen = requests(path);
    // On timeout the requests seen so far are returned without an error, so the caller must check
    // the size. There may also be more than count, and even a zero timeout makes one query.
    if (seen.size() >= count || std::chrono::steady_clock::now() >= deadline) return seen;
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace briva::test
