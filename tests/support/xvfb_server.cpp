/*
 * Starts an Xvfb child process and learns its display number over a pipe whose write end the child
 * inherits. The constructor blocks until the number or a failure is known, then leaves either the
 * display string or a failure text. The destructor ends the child and reaps it.
 */
#include "support/xvfb_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace briva::testing {

XvfbServer::XvfbServer(const std::string& screen) {
  int fds[2];
  if (pipe(fds) != 0) {
    failure_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  const std::string fd_text = std::to_string(fds[1]);
  std::vector<std::string> args = {"Xvfb", "-displayfd", fd_text, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child must hold the last write end: if the server dies early, the read below then sees end
  // of file instead of waiting out the 30 s poll.
  close(fds[1]);
  if (spawned != 0) {
    pid_ = -1;
    close(fds[0]);
    failure_ = std::string("Xvfb: ") + std::strerror(spawned);
    return;
  }
  // The server writes its display number once it accepts connections.
  std::string number;
  pollfd waiting{fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&waiting, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    failure_ = "Xvfb did not report a display";
    return;
  }
  display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
  // Stays -1 when the pipe or the spawn failed; `kill(-1, ...)` would signal every process this
  // user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

}  // namespace briva::testing
