/*
 * Lets one process per folder become the primary by holding an flock, while a later launch sends
 * it its arguments over a Unix socket and reads back a one-line answer. acquire() either takes the
 * lock and starts a detached accept thread, or connects, hands over and returns as secondary. The
 * thread shares a Listener with the object and touches nothing else of it, so it can outlive the
 * object. release() wakes the thread, removes the socket file and then drops the lock, in that
 * order. The members are guarded by one mutex, which acquire() holds through its waits.
 */
#include "platform/linux/single_instance_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/json_shape.hpp"
#include "logging/log.hpp"
#include "platform/linux/posix_error.hpp"
#include "platform/linux/private_dir.hpp"

namespace briva::platform {
namespace {

constexpr std::string_view kSingleInstanceLinuxLogTarget = "briva_assistant_lib::platform::single_instance";
constexpr std::string_view kLockName = "instance.lock";
constexpr std::string_view kSocketName = "instance.sock";

using Clock = std::chrono::steady_clock;

// Time left for poll(), never negative, because poll() takes a negative timeout as "wait forever".
// Less than a whole millisecond counts as 0, which still makes poll() check the descriptor once.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on `fd` until the deadline; false on timeout or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    int n = ::poll(&entry, 1, remaining_ms(deadline));
    // Hang-up and error conditions also count as ready here; the recv or send that follows reports
    // what happened.
    if (n > 0) return true;
    if (n == 0) return false;
    // A signal restarts the wait with the time recomputed from the deadline, so interruptions do
    // not extend it.
    if (errno != EINTR) return false;
  }
}

// Reads up to the first '\n' (not included) from a non-blocking socket.
Result<std::string> read_line(int fd, std::size_t max_bytes, Clock::time_point deadline) {
  std::string line;
  char chunk[4096];
  for (;;) {
    if (!wait_for(fd, POLLIN, deadline)) return err("timed out waiting for a line");
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0) {
      // Readiness can be gone by the time recv runs; going round again waits for the same
      // deadline.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return posix_error("recv", errno);
    }
    if (n == 0) return err("connection closed before the end of the line");
    std::string_view got(chunk, static_cast<std::size_t>(n));
    auto newline = got.find('\n');
    // Without a newline, find gives npos and substr takes the whole chunk. Bytes after the newline
    // are discarded, since a connection carries one line in each direction.
    line.append(got.substr(0, newline));
    // Checked after each chunk, so the buffer can exceed the limit by at most one chunk of 4096
    // bytes before the read is refused.
    if (line.size() > max_bytes) return err("line longer than " + std::to_string(max_bytes) + " bytes");
    if (newline != std::string_view::npos) return line;
  }
}

Status send_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT, deadline)) return err("timed out sending");
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; otherwise SIGPIPE could end the
    // program.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return posix_error("send", errno);
    }
    // A send may take part of the data: if 4000 of 10000 bytes go out, the loop continues with the
    // remaining 6000.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The kernel recorded these credentials when the connection was set up, so the other process
// cannot choose them in its message.
Result<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return posix_error("SO_PEERCRED", errno);
  return cred.uid;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The terminating NUL must fit too, hence >=: Linux has 108 bytes here, so a path of 107 bytes
  // fits and one of 108 is refused instead of being cut short.
  if (text.size() >= sizeof address.sun_path) return err("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

const sockaddr* as_sockaddr(const sockaddr_un& address) {
  return reinterpret_cast<const sockaddr*>(&address);  // the sockets API wants the generic type
}

enum class ConnectOutcome { Connected, NotListening };

// A non-blocking connect: a full backlog answers EAGAIN instead of waiting.
Result<ConnectOutcome> try_connect(const sockaddr_un& address, UniqueFd& out) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return posix_error("socket", errno);
  if (::connect(fd.get(), as_sockaddr(address), sizeof address) == 0) {
    out = std::move(fd);
    return ConnectOutcome::Connected;
  }
  int code = errno;
  // No socket file, a file nobody listens on, and a full backlog are all states that may pass, so
  // the caller retries. Other errors end the attempt.
  if (code == ENOENT || code == ECONNREFUSED || code == EAGAIN) return ConnectOutcome::NotListening;
  return posix_error("connect", code);
}

// The primary's answer: "ok", or "ok " and a line for the later launch to print.
Result<std::string> hand_over(int fd, const InstanceHandover& self, std::chrono::milliseconds reply_timeout) {
  // One deadline covers both sending and waiting for the answer, including the time the primary's
  // callback takes.
  auto deadline = Clock::now() + reply_timeout;
  auto owner = peer_uid(fd);
  if (!owner) return err(owner.error());
  // Checked before anything is sent, so the arguments and working folder do not reach another
  // user's process.
  if (*owner != ::geteuid()) return err("the instance socket belongs to uid " + std::to_string(*owner));
  if (auto sent = send_all(fd, encode_handover(self), deadline); !sent) {
    return err("sending the handover: " + sent.error());
  }
  // The 3 extra bytes are for "ok ", so a notice of the full 4096 bytes still fits in the 4099
  // allowed.
  auto reply = read_line(fd, kMaxNoticeBytes + 3, deadline);
  if (!reply) return err("waiting for the running instance: " + reply.error());
  if (*reply == "ok") return std::string();
  if (reply->starts_with("ok ")) return reply->substr(3);
  return err("the running instance answered \"" + *reply + "\"");
}

// One connection on the primary's side; problems are logged and dropped.
void serve_connection(int fd, const HandoverCallback& on_handover,
                      std::chrono::milliseconds read_timeout) {
  // Reading and answering share this deadline, and the callback's run time counts against it. Even
  // when it has passed, send_all polls once, so an answer that fits the socket buffer still goes
  // out.
  auto deadline = Clock::now() + read_timeout;
  auto uid = peer_uid(fd);
  if (!uid || *uid != ::geteuid()) {
    log::warn(kSingleInstanceLinuxLogTarget, "single instance: ignoring a connection from another user",
              {{"uid", uid ? std::to_string(*uid) : uid.error()}});
    // Returning without an answer lets the caller close the connection, which the other side sees
    // as a failed handover.
    return;
  }
  auto line = read_line(fd, kMaxHandoverBytes, deadline);
  if (!line) {
    log::warn(kSingleInstanceLinuxLogTarget, "single instance: dropped a handover", {{"error", log::ErrorText{line.error()}}});
    return;
  }
  auto handover = decode_handover(*line);
  if (!handover) {
    log::warn(kSingleInstanceLinuxLogTarget, "single instance: dropped a malformed handover",
              {{"error", log::ErrorText{handover.error()}}});
    return;
  }
  // Logged before the callback because the handover is moved into it below.
  log::info(kSingleInstanceLinuxLogTarget, "single instance: received a handover from a later launch",
            {{"args", static_cast<std::uint64_t>(handover->args.size())}});
  std::string notice;
  try {
    notice = on_handover(std::move(*handover));
  } catch (const std::exception& e) {
    // Thrown on our thread it would end the program; the handover is lost instead.
    log::error(kSingleInstanceLinuxLogTarget, "single instance: the handover callback failed", {{"error", log::ErrorText{e.what()}}});
  }
  // One line, bounded: the later launch prints it as it is.
  std::erase_if(notice, [](char c) { return c == '\n' || c == '\r'; });
  // An oversized notice is dropped whole, not cut, and the later launch gets a plain "ok". A
  // callback that threw ends the same way, with an empty notice.
  if (notice.size() > kMaxNoticeBytes) notice.clear();
  const std::string answer = notice.empty() ? "ok\n" : "ok " + notice + "\n";
  if (auto sent = send_all(fd, answer, deadline); !sent) {
    log::warn(kSingleInstanceLinuxLogTarget, "single instance: could not confirm a handover", {{"error", log::ErrorText{sent.error()}}});
  }
}

}  // namespace

// Everything the accept thread needs, owned jointly by the thread and the SingleInstanceLinux
// object. The descriptors close when the last of the two lets go, so the thread never polls a
// number that has been reused for something else.
struct SingleInstanceLinux::Listener {
  UniqueFd socket;
  UniqueFd wake_read;   // readable once release() asks the thread to stop
  UniqueFd wake_write;
  HandoverCallback on_handover;
  std::chrono::milliseconds read_timeout;
};

std::string encode_handover(const InstanceHandover& handover) {
  nlohmann::json message = {{"args", handover.args}, {"cwd", handover.cwd}};
  // Newlines inside strings are escaped by JSON and -1 keeps the output on one line, so the sole
  // raw newline is the terminator. The replace handler matters because dump() would otherwise
  // throw on bytes that are not UTF-8.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Result<InstanceHandover> decode_handover(std::string_view line) {
  // The depth is checked on the raw text, before the parser builds a value from it.
  if (!json_depth_within(line)) return err("nested too deeply");
  auto message = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return err("not JSON");
  if (!message.is_object()) return err("not a JSON object");
  auto args = message.find("args");
  auto cwd = message.find("cwd");
  if (args == message.end() || !args->is_array()) return err("\"args\" is missing or not an array");
  if (cwd == message.end() || !cwd->is_string()) return err("\"cwd\" is missing or not a string");
  InstanceHandover handover;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return err("\"args\" holds a value that is not a string");
    handover.args.push_back(arg.get<std::string>());
  }
  handover.cwd = cwd->get<std::string>();
  return handover;
}

SingleInstanceLinux::SingleInstanceLinux(std::filesystem::path dir, SingleInstanceTimings timings)
    : dir_(std::move(dir)), timings_(timings) {}

SingleInstanceLinux::SingleInstanceLinux(std::shared_ptr<const Paths> paths, std::string product_name,
                                         SingleInstanceTimings timings)
    : paths_(std::move(paths)), product_name_(std::move(product_name)), timings_(timings) {}

SingleInstanceLinux::~SingleInstanceLinux() { release(); }

Result<std::filesystem::path> SingleInstanceLinux::folder() const {
  // The constructor that takes a folder leaves paths_ null, and that selects the fixed folder
  // here.
  if (!paths_) return dir_;
  std::string name = path_component_name(product_name_);
  // With an empty name the join below would yield the runtime folder itself, and the lock and
  // socket would land directly in it.
  if (name.empty()) return err("single instance: the product name is empty");
  auto runtime = paths_->runtime_dir();
  if (!runtime) return err(runtime.error());
  return *runtime / name;
}

Result<SingleInstance::Role> SingleInstanceLinux::acquire(const InstanceHandover& self,
                                                          HandoverCallback on_handover) {
  std::lock_guard lock(mutex_);
  // flock conflicts between two opens of one file even within a process. Without this check a
  // second acquire would find the lock busy and hand over to itself.
  if (lock_fd_.valid()) return err("single instance: already the running instance");
  auto dir = folder();
  if (!dir) return err(dir.error());
  if (auto made = ensure_private_dir(*dir); !made) return err("single instance: " + made.error());

  std::filesystem::path lock_path = *dir / kLockName;
  std::filesystem::path socket_path = *dir / kSocketName;
  // Tested before the lock is opened, so a folder whose path is too long for a socket fails
  // without creating the lock file.
  auto address = socket_address(socket_path);
  if (!address) return err("single instance: " + address.error());

  // The flock belongs to the open file, not to the process, so a child that inherited the
  // descriptor would keep the lock alive after we exit; O_CLOEXEC closes it on exec. The file's
  // content is never used.
  UniqueFd lock_fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock_fd.valid()) return posix_error("single instance: open " + lock_path.string(), errno);

  // Limits the wait for a reachable primary, not the handover, which has its own reply_timeout.
  // With the defaults that is about ten rounds 200 ms apart.
  auto give_up_at = Clock::now() + timings_.connect_window;
  for (;;) {
    if (::flock(lock_fd.get(), LOCK_EX | LOCK_NB) == 0) {
      // From here the object owns the lock. It is stored before listening starts because
      // listen_as_primary removes an existing socket file, which is right just while the lock is
      // held.
      lock_fd_ = std::move(lock_fd);
      socket_path_ = socket_path;
      if (auto listening = listen_as_primary(std::move(on_handover)); !listening) {
        // Undone so that the object looks as it did before and acquire() can be called again.
        socket_path_.clear();
        lock_fd_.reset();
        return err("single instance: " + listening.error());
      }
      log::info(kSingleInstanceLinuxLogTarget, "single instance: this is the running instance", {{"dir", dir->string()}});
      return Role::Primary;
    }
    // EWOULDBLOCK means that someone else holds the lock; anything else is a real failure that
    // retrying would not cure.
    if (errno != EWOULDBLOCK) return posix_error("single instance: flock " + lock_path.string(), errno);

    UniqueFd connection;
    auto connected = try_connect(*address, connection);
    if (!connected) return err("single instance: " + connected.error());
    if (*connected == ConnectOutcome::Connected) {
      auto delivered = hand_over(connection.get(), self, timings_.reply_timeout);
      if (!delivered) return err("single instance: " + delivered.error());
      primary_notice_ = std::move(*delivered);  // under the lock taken above
      log::info(kSingleInstanceLinuxLogTarget, "single instance: handed over to the running instance");
      // The local lock_fd closes on return and lock_fd_ stays invalid, so a later release() has
      // nothing to undo.
      return Role::Secondary;
    }
    // Held lock, nobody listening: the primary is starting or stopping.
    // Both the lock and the socket are tried again.
    if (Clock::now() >= give_up_at) {
      return err("single instance: another instance holds the lock but does not answer on " + socket_path.string());
    }
    std::this_thread::sleep_for(timings_.connect_retry_delay);
  }
}

// Requires mutex_, the held lock and socket_path_ to be set by the caller. On failure after bind
// it removes the socket file itself, while the caller resets the members.
Status SingleInstanceLinux::listen_as_primary(HandoverCallback on_handover) {
  auto address = socket_address(socket_path_);
  if (!address) return err(address.error());
  // A socket file left by a primary that crashed would make bind fail.
  if (::unlink(socket_path_.c_str()) != 0 && errno != ENOENT) return posix_error("unlink stale socket", errno);

  auto listener = std::make_shared<Listener>();
  listener->on_handover = std::move(on_handover);
  listener->read_timeout = timings_.read_timeout;
  listener->socket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener->socket.valid()) return posix_error("socket", errno);
  if (::bind(listener->socket.get(), as_sockaddr(*address), sizeof *address) != 0) return posix_error("bind", errno);
  if (::listen(listener->socket.get(), 16) != 0) {
    // Saved first, because unlink may overwrite errno.
    int code = errno;
    ::unlink(socket_path_.c_str());
    return posix_error("listen", code);
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    int code = errno;
    ::unlink(socket_path_.c_str());
    return posix_error("pipe", code);
  }
  listener->wake_read.reset(wake[0]);
  listener->wake_write.reset(wake[1]);
  // Copied into the member before the local pointer is moved into the thread, so both hold a
  // share.
  listener_ = listener;
  std::thread(&SingleInstanceLinux::serve, std::move(listener)).detach();
  return {};
}

// Accept loop of the primary. Connections are served one after another on this thread, so handover
// callbacks never overlap, and a slow sender delays the next one by up to the read timeout.
void SingleInstanceLinux::serve(std::shared_ptr<Listener> listener) {
  set_current_thread_name("single-instance");
  for (;;) {
    pollfd entries[2] = {{listener->socket.get(), POLLIN, 0}, {listener->wake_read.get(), POLLIN, 0}};
    int n = ::poll(entries, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      log::error(kSingleInstanceLinuxLogTarget, "single instance: poll failed, no longer listening", {{"error", errno_text(errno)}});
      return;
    }
    // Looked at before the socket, so a release wins over a connection that is waiting. The byte
    // is never read, which keeps the pipe readable.
    if (entries[1].revents != 0) return;  // released
    if ((entries[0].revents & (POLLERR | POLLNVAL)) != 0) {
      log::error(kSingleInstanceLinuxLogTarget, "single instance: the listening socket failed, no longer listening");
      return;
    }
    if ((entries[0].revents & POLLIN) == 0) continue;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // are given again; the deadlines rely on them.
    UniqueFd connection(::accept4(listener->socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection.valid()) {
      if (errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: the pending connection stays readable, so back
        // off instead of spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      continue;
    }
    serve_connection(connection.get(), listener->on_handover, listener->read_timeout);
  }
}

std::string SingleInstanceLinux::primary_notice() const {
  std::lock_guard lock(mutex_);
  return primary_notice_;
}

// Harmless to repeat, as each part runs only if its resource is still held. The thread is not
// joined, so a callback already running may finish after this returns.
void SingleInstanceLinux::release() {
  std::lock_guard lock(mutex_);
  if (listener_) {
    // The thread closes nothing itself; the last owner of the listener does.
    char byte = 1;
    (void)::write(listener_->wake_write.get(), &byte, 1);
    listener_.reset();
  }
  // The socket file goes while the lock is still held. The other way round, a new primary could
  // take the lock and bind, and this unlink would delete its socket.
  if (!socket_path_.empty()) {
    ::unlink(socket_path_.c_str());
    socket_path_.clear();
  }
  if (lock_fd_.valid()) {
    lock_fd_.reset();
    log::info(kSingleInstanceLinuxLogTarget, "single instance: released");
  }
}

}  // namespace briva::platform
