/*
 * Runs a private PulseAudio daemon in a temporary directory and gives tests the means to drive it.
 * Starting it synthesizes speech, writes a server script with two null sinks and a pipe source,
 * spawns the daemon, waits until a client can connect and only then starts a feeder thread. That
 * thread writes the microphone pipe in real time, from a one-shot buffer or from the looped
 * speech, steered by flags and a mutex-guarded buffer that the test thread sets. Short tools run
 * to completion with their output captured, while the daemon and players stay in the background.
 * PULSE_SERVER is set for the whole process, so child tools reach this server too.
 */
#include "pulse_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/audio_devices.hpp"

extern char** environ;

namespace briva::audio::test {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into the given strings, so the vector must outlive the spawn call and stay
// unchanged until then. The closing null is what ends an argv or environment array.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Waits for the child for up to `timeout`; true when it ended.
bool wait_child(pid_t pid, std::chrono::milliseconds timeout, int* status) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const pid_t done = ::waitpid(pid, status, WNOHANG);
    // A waitpid error, such as no such child, also ends the wait, since polling on could not
    // change it. The child is looked at before the deadline, so even a zero timeout checks once.
    if (done == pid || done < 0) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

// Returns standard output only; standard error is discarded. If the program cannot be spawned, the
// output holds the system's error text instead, so callers can put it in their message either way.
CommandResult run_command(const std::vector<std::string>& argv) {
  CommandResult result;
  int out[2];
  // Close-on-exec keeps the child from inheriting the pipe's original ends; only the copy made as
  // its standard output survives. The parent closes its own write end after the spawn, as end of
  // file comes only once no writer is left.
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> args = argv;
  auto c_args = c_strings(args);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, c_args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    // posix_spawnp returns the error number and does not report through errno.
    result.output = std::strerror(rc);
    return result;
  }
  // One deadline covers the whole output, not each read: the poll timeout shrinks as time passes,
  // so a child that keeps trickling text cannot hold the loop beyond ten seconds.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  char chunk[4096];
  for (;;) {
    pollfd pfd{out[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
    const auto n = ::read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    result.output.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  // End of output does not mean the child has ended, so it gets two more seconds before it is
  // killed and reaped. In that case the exit code is left as the result was created.
  if (!wait_child(pid, std::chrono::seconds(2), &status)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return result;
  }
  // A child ended by a signal has no exit status and is reported as -1, which callers treat as
  // failure like any non-zero code.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env,
                                     const std::string& log_file) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto name = text.substr(0, text.find('='));
    // Inherited entries that are overridden are left out, so no name appears twice with the old
    // value first.
    if (extra_env.count(name) == 0) env.push_back(text);
  }
  for (const auto& [name, value] : extra_env) env.push_back(name + "=" + value);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<std::string> args = argv;
  auto c_args = c_strings(args);
  auto c_env = c_strings(env);
  // With -1 a failed spawn looks like a process that has already ended: it is reported as not
  // running, and stopping it does nothing.
  if (posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, c_args.data(), c_env.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

bool BackgroundProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // This call also reaps the child, after which the system may reuse its number. Clearing pid_
  // keeps a later stop from signalling an unrelated process.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// Asks with SIGTERM, allows three seconds, then uses SIGKILL and waits without a limit, so no
// zombie is left behind.
void BackgroundProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  if (!wait_child(pid_, std::chrono::seconds(3), &status)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

Result<std::unique_ptr<PulseTestServer>> PulseTestServer::start() {
  // Owned from the first step on, so each early error return below runs the destructor, which
  // stops whatever was started and removes the directory.
  std::unique_ptr<PulseTestServer> server(new PulseTestServer());
  // mkdtemp replaces the X characters in place, so the string must be writable and holds the real
  // path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "briva-pulse-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return err("mkdtemp failed");
  server->dir_ = pattern;
  const auto runtime = server->dir_ / "runtime";
  const auto home = server->dir_ / "home";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(home);
  ::chmod(runtime.c_str(), 0700);

  // Speech for the microphone: espeak-ng speaks, sox makes it 16 kHz mono s16le.
  const auto wav = server->dir_ / "speech.wav";
  const auto raw = server->dir_ / "speech.raw";
  auto spoken = run_command({"espeak-ng", "-w", wav.string(),
                             "Good morning everyone. Let us review the plan for the next release and the open questions."});
  if (spoken.exit_code != 0) return err("espeak-ng failed: " + spoken.output);
  auto converted = run_command({"sox", wav.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw.string()});
  if (converted.exit_code != 0) return err("sox failed: " + converted.output);
  std::ifstream speech(raw, std::ios::binary);
  server->speech_.assign(std::istreambuf_iterator<char>(speech), std::istreambuf_iterator<char>());
  // The feeder takes its position modulo the speech size, so an empty buffer would divide by zero
  // there.
  if (server->speech_.empty()) return err("no speech was made");

  const auto socket = runtime / "native";
  const auto fifo = runtime / "mic.fifo";
  const auto script = server->dir_ / "server.pa";
  {
    // The enclosing block closes the stream, and so flushes the script, before the daemon reads
    // it. The .fail line makes the daemon give up at the first command that fails, which the wait
    // loop below then sees as an exit.
    std::ofstream out(script);
    out << ".fail\n"
        << "load-module module-native-protocol-unix socket=" << socket.string() << " auth-anonymous=1\n"
        << "load-module module-null-sink sink_name=t_out rate=48000 channels=2 sink_properties=device.description=TestOutput\n"
        << "load-module module-null-sink sink_name=t_out2 rate=48000 channels=2 sink_properties=device.description=SecondOutput\n"
        << "load-module module-pipe-source source_name=t_mic file=" << fifo.string()
        << " format=s16le rate=16000 channels=1 source_properties=device.description=TestMicrophone\n"
        << "set-default-sink t_out\n"
        << "set-default-source t_mic\n";
  }
  // The server refuses nothing as root outside system mode: it only warns.
  server->daemon_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-n", "-F",
                               script.string(), "--log-target=stderr"},
      std::map<std::string, std::string>{{"HOME", home.string()},
                                         {"XDG_RUNTIME_DIR", runtime.string()},
                                         {"XDG_CONFIG_HOME", (home / ".config").string()},
                                         {"PULSE_RUNTIME_PATH", runtime.string()},
                                         {"PULSE_STATE_PATH", (home / "state").string()},
                                         {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                         {"DISPLAY", ""}},
      (server->dir_ / "server.log").string());

  ::setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  std::string last_error = "not started";
  for (;;) {
    // Checked before connecting, so a daemon that died is reported at once with its log instead of
    // after the full ten seconds. A failed spawn ends here too.
    if (!server->daemon_->running()) {
      std::ifstream log(server->dir_ / "server.log");
      return err("pulseaudio exited: " + std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()));
    }
    // A successful client connection is the sign of readiness; until then it is retried every 50
    // ms.
    auto connected = platform::connect_audio_endpoints();
    if (connected) break;
    last_error = connected.error();
    if (Clock::now() >= deadline) return err("pulseaudio did not answer: " + last_error);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Started last because the feeder opens the pipe without creating it and gives up if it is not
  // there. The raw pointer stays valid when the owner is moved out, as the object itself does not
  // move.
  server->feeder_ = std::thread([raw_server = server.get()] { raw_server->feed_loop(); });
  return server;
}

// The order matters: the feeder is joined before the members it uses go away, and the directory is
// removed only once neither thread nor daemon needs it. Both checks cover a start that failed
// halfway. Removal errors are dropped, since a destructor must not throw.
PulseTestServer::~PulseTestServer() {
  closing_ = true;
  if (feeder_.joinable()) feeder_.join();
  if (daemon_) daemon_->stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void PulseTestServer::feed_loop() {
  // O_RDWR never waits for the other end and never sees it vanish.
  const int fd = ::open((dir_ / "runtime" / "mic.fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  constexpr std::size_t kChunk = 640;  // 20 ms at 16 kHz mono s16le
  std::size_t at = 0;
  auto next = Clock::now();
  std::size_t once_at = 0;
  while (!closing_) {
    {
      // Held during the write, so the test thread cannot swap the buffer while a chunk is being
      // taken from it. A 1,000-byte buffer goes out as 640 bytes and then min(640, 360) = 360,
      // which marks it done and resets the offset.
      std::lock_guard lock(once_mutex_);
      if (!once_done_) {
        if (once_at == 0) next = Clock::now();
        const std::size_t n = std::min(kChunk, once_.size() - once_at);
        (void)::write(fd, once_.data() + once_at, n);
        once_at += n;
        if (once_at == once_.size()) {
          once_done_ = true;
          once_at = 0;
        }
      }
    }
    // A one-shot buffer still in progress keeps the speech out, so the two never mix. The wait
    // lies outside the lock, leaving the test thread free to take it.
    if (once_at > 0) {
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
      continue;
    }
    if (!feeding_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Moves the schedule along while idle. Otherwise the ticks missed in the meantime would be
      // made up in one burst when feeding resumes.
      next = Clock::now();
      continue;
    }
    const std::size_t n = std::min(kChunk, speech_.size() - at);
    (void)::write(fd, speech_.data() + at, n);
    // Loops the speech: the last chunk is cut to end exactly at the end, so the position wraps to
    // 0. With feeding off the position is kept, and speech later goes on from there.
    at = (at + n) % speech_.size();
    // Ticks are absolute times, so the time spent writing does not add up to a slower rate.
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }
  ::close(fd);
}

void PulseTestServer::feed_once(std::vector<char> pcm) {
  // Buffer and flag change together, so the feeder never sees new data still marked done. An empty
  // buffer counts as done immediately.
  std::lock_guard lock(once_mutex_);
  once_ = std::move(pcm);
  once_done_ = once_.empty();
}

Result<std::string> PulseTestServer::pactl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = run_command(argv);
  if (ran.exit_code != 0) return err("pactl failed: " + ran.output);
  // The output is passed on untrimmed, so a module index from load-module needs trimming before it
  // is used to unload the module.
  return ran.output;
}

std::unique_ptr<BackgroundProcess> PulseTestServer::play(const std::filesystem::path& file, const std::string& sink,
                                                          const std::string& role) {
  // Raw files carry no header, so these options must match what write_square and write_tone
  // produce: 16-bit little-endian stereo at 48 kHz. The call returns while the player is still
  // running.
  return std::make_unique<BackgroundProcess>(std::vector<std::string>{"paplay", "--raw", "--format=s16le", "--rate=48000",
                                                                      "--channels=2", "-d", sink,
                                                                      "--property=media.role=" + role, file.string()});
}

std::filesystem::path PulseTestServer::write_square(std::size_t frames, const std::string& name) {
  const auto path = dir_ / name;
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < frames; ++i) {
    // 120 frames high and 120 low make a 240-frame period, 200 Hz at 48 kHz. Each sample has half
    // of full scale, so a test can count the frames that arrive by level alone.
    const std::int16_t sample = (i / 120) % 2 == 0 ? 16384 : -16384;
    const char bytes[2] = {static_cast<char>(sample & 0xFF), static_cast<char>((sample >> 8) & 0xFF)};
    out.write(bytes, 2);
    out.write(bytes, 2);
  }
  return path;
}

std::filesystem::path PulseTestServer::write_tone(double frequency, double amplitude, double seconds, const std::string& name) {
  const auto path = dir_ / name;
  std::ofstream out(path, std::ios::binary);
  const auto frames = static_cast<std::size_t>(seconds * 48000);
  for (std::size_t i = 0; i < frames; ++i) {
    const double value = amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / 48000.0);
    // Scaling by 32,767 keeps an amplitude of 1.0 within 16 bits; 0.5 peaks near 16,384.
    const auto sample = static_cast<std::int16_t>(std::lround(value * 32767.0));
    // Low byte first, as s16le demands on a host of either byte order; the pair is then written
    // once for each channel.
    const char bytes[2] = {static_cast<char>(sample & 0xFF), static_cast<char>((sample >> 8) & 0xFF)};
    out.write(bytes, 2);
    out.write(bytes, 2);
  }
  return path;
}

}  // namespace briva::audio::test
