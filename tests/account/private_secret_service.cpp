/*
 * Runs a D-Bus daemon and a keyring daemon as child processes and waits until the second is
 * reachable over the first. The bus has to come up first, because start_keyring hands bus_address_
 * to its child and then polls that bus for the name org.freedesktop.secrets. Teardown goes the
 * other way round, since stop_keyring asks the still-running bus whether the name was given up.
 * Setup steps that fail throw std::runtime_error through fail.
 */
#include "private_secret_service.hpp"
#include "support/command_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace briva::testing {

namespace {

constexpr const char* kTestPassword = "test-keyring-password";

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("PrivateSecretService: " + what); }

// Starts `argv` with `env`; stdin from `stdin_fd` (or /dev/null), stdout to
// `stdout_fd` (or /dev/null), stderr to /dev/null.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdin_fd, int stdout_fd) {
  // The pointer arrays are built before fork, so the child allocates nothing between fork and
  // execve. They point into the caller's strings, of which the child has its own copy.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // dup2 clears close-on-exec on descriptors 0 to 2, while the pipe ends passed in carry
    // O_CLOEXEC and vanish at execve. Without that flag the keyring daemon would keep the write
    // end of its own stdin open and never see the input end. A failed execve shows only as exit
    // code 127.
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(stdin_fd >= 0 ? stdin_fd : null_fd, STDIN_FILENO);
    ::dup2(stdout_fd >= 0 ? stdout_fd : null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::setsid();
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// Asks with SIGTERM, polls 100 times 20 ms apart (about 2 s), then uses SIGKILL and a blocking
// wait. The pid becomes -1 once reaped, so a second call does nothing. The guard also keeps 0 and
// -1 away from kill, where they would mean a whole group or every reachable process.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  // One fixed deadline for the whole line, so output arriving in small pieces can't stretch the
  // limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) fail("no bus address from dbus-daemon");
    pollfd pfd{fd, POLLIN, 0};
    // A time-out gives 0 and an interrupting signal gives -1; both go back to the deadline check.
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // End of file means that no process holds the write end any more, for example after a failed
    // execve.
    if (n <= 0) fail("dbus-daemon ended before giving its address");
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

}  // namespace

PrivateSecretService::PrivateSecretService(Keyring keyring) {
  for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/dbus-send", "/usr/bin/gnome-keyring-daemon"}) {
    if (::access(tool, X_OK) != 0) fail(std::string(tool) + " is missing; run scripts/setup.sh");
  }
  ::mkdir((home_.path() / "run").c_str(), 0700);
  ::mkdir((home_.path() / "data").c_str(), 0700);
  start_bus();
  switch (keyring) {
    case Keyring::Unlocked: start_keyring(true); break;
    case Keyring::Absent: start_keyring(false); break;
    case Keyring::Locked:
      // Create the keyring with a password, then come back without it.
      start_keyring(true);
      // Waits for the old daemon's name to be released. Otherwise the next start_keyring could
      // take the old owner for the new one.
      stop_keyring();
      start_keyring(false);
      break;
    case Keyring::None: break;
  }
}

// home_ is a member, so it is destroyed after this body, when neither daemon uses its folders any
// more.
PrivateSecretService::~PrivateSecretService() {
  stop_keyring();
  stop(bus_pid_);
}

// The configuration names only a directory to listen in, so the daemon picks the socket name
// itself and the address has to be read back from its output. The temporary ofstream closes at the
// end of its statement, which puts the whole file on disk before the daemon starts.
void PrivateSecretService::start_bus() {
  const auto config = home_.path() / "session.conf";
  std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << home_.path().string()
                        << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
  // --print-address=1 writes to descriptor 1, which spawn ties to the pipe. The parent must close
  // its own write end before read_line, or the daemon's early exit would never show as end of
  // file.
  bus_pid_ = spawn({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"},
                   {"PATH=/usr/bin:/bin", "HOME=" + home_.path().string()}, -1, fds[1]);
  ::close(fds[1]);
  // A cap, not a measure: with the cores busy the daemon has taken over 5 s.
  bus_address_ = read_line(fds[0], std::chrono::seconds(30));
  ::close(fds[0]);
}

void PrivateSecretService::start_keyring(bool unlock) {
  std::vector<std::string> argv = {"/usr/bin/gnome-keyring-daemon", "--foreground", "--components=secrets"};
  if (unlock) argv.emplace_back("--unlock");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
  keyring_pid_ = spawn(argv,
                       {"PATH=/usr/bin:/bin", "HOME=" + home_.path().string(), "XDG_DATA_HOME=" + (home_.path() / "data").string(),
                        "XDG_RUNTIME_DIR=" + (home_.path() / "run").string(), "DBUS_SESSION_BUS_ADDRESS=" + bus_address_},
                       fds[0], -1);
  ::close(fds[0]);
  // The unlock password comes on stdin; without --unlock stdin just ends.
  if (unlock) {
    const std::string password = kTestPassword;
    // No newline is sent; closing the write end afterwards marks the end of the password.
    if (::write(fds[1], password.data(), password.size()) != static_cast<ssize_t>(password.size())) fail("password write");
  }
  ::close(fds[1]);
  if (!wait_for_secrets_owner(true)) fail("gnome-keyring-daemon did not take org.freedesktop.secrets");
}

// Does nothing when no keyring daemon runs, as with Keyring::None. A time-out while waiting for
// the name to go is ignored.
void PrivateSecretService::stop_keyring() {
  if (keyring_pid_ <= 0) return;
  stop(keyring_pid_);
  (void)wait_for_secrets_owner(false);
}

// Asks the bus with NameHasOwner every 20 ms for up to 30 s and returns false on time-out. The
// address stands in single quotes because the command goes through a shell.
bool PrivateSecretService::wait_for_secrets_owner(bool owned) const {
  const std::string command = "/usr/bin/dbus-send --bus='" + bus_address_ +
                              "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                              "string:org.freedesktop.secrets 2>/dev/null";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string output = testing::command_output(command);
    // No output, say from a bus that can't be reached, counts as "not owned": it satisfies a wait
    // for false but never one for true.
    if ((output.find("boolean true") != std::string::npos) == owned) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void PrivateSecretService::export_environment() const {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
}

std::vector<std::string> PrivateSecretService::keyring_files() const {
  std::vector<std::string> files;
  std::error_code ec;
  // With an error_code a missing folder gives the end iterator instead of an exception, so the
  // result is simply empty.
  for (const auto& entry : std::filesystem::directory_iterator(home_.path() / "data" / "keyrings", ec))
    files.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting lets two snapshots be compared directly.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace briva::testing
