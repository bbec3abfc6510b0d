// spawn_self and the detached-child helper it shares with the opener.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "logging/log.hpp"
#include "platform/linux/posix_error.hpp"
#include "platform/linux/process_spawn.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/services.hpp"

// Passed to the spawn calls below, so a child starts with this process's current environment.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace briva::platform {
namespace {

constexpr std::string_view kSpawnSelfLinuxLogTarget = "briva_assistant_lib::platform::process";

// posix_spawn attributes and file actions, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    // The posix_spawn functions return an error number and not -1 with errno. Each result is
    // remembered so that the destructor destroys just what was initialised.
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }

  // The spawning thread may block signals or the program may ignore some;
  // the child starts clean either way. Descriptors we forgot to mark
  // close-on-exec (sockets, the instance lock) stay with us. A given
  // `stdout_fd` becomes the child's standard output.
  int configure(int stdout_fd = -1) {
    if (!attr_ok_ || !actions_ok_) return ENOMEM;
    if (stdout_fd >= 0) {
      // Must be added before the close-from action, because file actions run in order. With
      // stdout_fd 5, the child copies 5 onto 1 and then closes everything from 3 up, including 5.
      // Reversed, the copy would find 5 closed.
      if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, stdout_fd, STDOUT_FILENO); rc != 0) return rc;
    }
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    if (int rc = ::posix_spawnattr_setsigmask(&attr_, &empty); rc != 0) return rc;
    if (int rc = ::posix_spawnattr_setsigdefault(&attr_, &all); rc != 0) return rc;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // The mask and default set stored above take effect only with these flags.
    if (int rc = ::posix_spawnattr_setflags(&attr_, flags); rc != 0) return rc;
    return ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

// Where a waiting caller learns how the child ended.
struct EndSlot {
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<ChildEnd> end;
  bool reaped = false;
};

// Gives each child a detached thread that collects its exit status, without which it would stay a
// zombie until this program ends. The slot is filled when a caller wants the result; abnormal ends
// are logged either way.
void reap_in_background(pid_t pid, std::string purpose, std::shared_ptr<EndSlot> slot = nullptr) {
  std::thread([pid, purpose = std::move(purpose), slot = std::move(slot)] {
    set_current_thread_name("reaper-" + purpose);
    int status = 0;
    pid_t done = -1;
    do {
      done = ::waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (slot) {
      std::lock_guard lock(slot->mutex);
      slot->reaped = true;
      // Reaped elsewhere (SIGCHLD ignored): nothing is known, so nothing failed.
      if (done < 0) slot->end = ChildEnd{};
      else slot->end = ChildEnd{WIFEXITED(status) ? WEXITSTATUS(status) : 0, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
      slot->ended.notify_all();
    }
    if (done < 0) return;  // someone else reaped it (SIGCHLD ignored)
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      log::warn(kSpawnSelfLinuxLogTarget, "process: child exited with failure",
                {{"purpose", purpose}, {"pid", static_cast<std::int64_t>(pid)}, {"code", WEXITSTATUS(status)}});
    } else if (WIFSIGNALED(status)) {
      log::warn(kSpawnSelfLinuxLogTarget, "process: child killed by signal",
                {{"purpose", purpose}, {"pid", static_cast<std::int64_t>(pid)}, {"signal", WTERMSIG(status)}});
    }
  }).detach();
}

// Common path of all the spawn functions: checks the request, starts the child and hands its pid
// to a reaper thread. An error means no reaper was started, so a caller must not wait on the slot.
Result<pid_t> spawn_child(const SpawnRequest& request, std::shared_ptr<EndSlot> slot, int stdout_fd = -1) {
  if (request.program.empty()) return err("spawn: no program given");
  // An empty argv becomes the program's name alone, since programs expect at least argv[0].
  std::vector<std::string> args = request.argv.empty() ? std::vector<std::string>{request.program} : request.argv;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) {
    // The child receives C strings, so an argument with a NUL inside would silently arrive cut
    // short.
    if (arg.find('\0') != std::string::npos) return err("spawn: an argument contains a NUL byte");
    // These pointers refer into args, which must stay unchanged until the spawn call returns.
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (int rc = setup.configure(stdout_fd); rc != 0) return posix_error("spawn " + request.program + ": setup", rc);
  pid_t pid = -1;
  int rc = request.search_path
               ? ::posix_spawnp(&pid, request.program.c_str(), setup.actions(), setup.attr(), argv.data(), environ)
               : ::posix_spawn(&pid, request.program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return posix_error("spawn " + request.program, rc);
  reap_in_background(pid, request.purpose, std::move(slot));
  return pid;
}

}  // namespace

Result<pid_t> spawn_detached(const SpawnRequest& request) { return spawn_child(request, nullptr); }

// On timeout the result holds an empty optional, and the child keeps running. The reaper has its
// own share of the slot, so it can still fill it after this function has returned.
Result<std::optional<ChildEnd>> spawn_and_wait(const SpawnRequest& request, std::chrono::milliseconds bound) {
  auto slot = std::make_shared<EndSlot>();
  if (auto pid = spawn_child(request, slot); !pid) return err(pid.error());
  std::unique_lock lock(slot->mutex);
  // The predicate covers a child that ended before the wait began, and wake-ups without a cause.
  slot->ended.wait_for(lock, bound, [&] { return slot->reaped; });
  return slot->end;
}

Result<CapturedChild> spawn_and_capture(const SpawnRequest& request, std::size_t max_output_bytes) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of children spawned at the same time by other threads; a stray
  // copy of the write end would hold back the end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return posix_error("spawn " + request.program + ": pipe", errno);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  auto slot = std::make_shared<EndSlot>();
  if (auto pid = spawn_child(request, slot, write_end.get()); !pid) return err(pid.error());
  write_end.reset();  // the child holds the only writer now: its end is our end of file

  CapturedChild captured;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Both end of file and a read error finish the capture; what was read so far is kept.
    if (got <= 0) break;
    // Taking the smaller value first keeps the subtraction from wrapping. With a limit of 10 and 8
    // bytes stored, a read of 5 finds room for 2, keeps those and sets truncated. Reading goes on
    // past the limit so that the child does not block on a full pipe.
    const auto room = max_output_bytes - std::min(max_output_bytes, captured.output.size());
    captured.output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    if (static_cast<std::size_t>(got) > room) captured.truncated = true;
  }
  read_end.reset();  // a child still writing gets SIGPIPE instead of blocking
  std::unique_lock lock(slot->mutex);
  // There is no time limit here, unlike spawn_and_wait: the call lasts as long as the child.
  slot->ended.wait(lock, [&] { return slot->reaped; });
  captured.end = slot->end.value_or(ChildEnd{});
  return captured;
}

// args becomes the whole argv, so its first element is argv[0] and not the first real argument.
// spawn_program differs by putting the program's path in front of args.
Status spawn_self(const std::vector<std::string>& args) {
  // /proc/self/exe is the binary we run, however argv[0] named it (a bare
  // name, a relative path from another working folder).
  auto pid = spawn_detached({"/proc/self/exe", args, false, "self"});
  // Success means the copy was started, not that it ran well; a later failure shows up in the
  // reaper's log.
  if (!pid) return err(pid.error());
  log::info(kSpawnSelfLinuxLogTarget, "process: started a new copy of the program", {{"pid", static_cast<std::int64_t>(*pid)}});
  return {};
}

Status spawn_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto pid = spawn_detached({program.string(), argv, false, "program"});
  if (!pid) return err(pid.error());
  log::info(kSpawnSelfLinuxLogTarget, "process: started a program", {{"program", program.string()}, {"pid", static_cast<std::int64_t>(*pid)}});
  return {};
}

}  // namespace briva::platform
