// SIGTERM and SIGINT through a self-pipe: the handler only writes the
// signal's number, a thread of our own reads it and calls the program.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/linux/posix_error.hpp"
#include "platform/services.hpp"

namespace briva::platform {
namespace {

std::atomic<int> g_write_end{-1};

extern "C" void on_exit_signal(int number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  // A full pipe drops the byte: enough requests are waiting already.
  [[maybe_unused]] const auto ignored = ::write(g_write_end.load(), &byte, 1);
  errno = saved;
}

}  // namespace

Status watch_exit_signals(std::function<void(ExitSignal)> on_signal) {
  if (g_write_end.load() >= 0) return err("exit signals: already watched");
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return posix_error("exit signals: pipe", errno);
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  const int read_end = ends[0];
  auto started = spawn_named_thread("exit-signals", [read_end, on_signal = std::move(on_signal)] {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t got = ::read(read_end, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      on_signal(byte == SIGINT ? ExitSignal::Interrupt : ExitSignal::Terminate);
    }
  });
  if (!started) {
    ::close(ends[0]);
    ::close(ends[1]);
    return started;
  }
  g_write_end = ends[1];
  struct sigaction action {};
  action.sa_handler = on_exit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0)
    return posix_error("exit signals: sigaction", errno);
  return {};
}

}  // namespace briva::platform
