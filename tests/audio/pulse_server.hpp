#pragma once
// A private sound server for the integration tests: its own runtime and
// home folders, a null output ("TestOutput"), a second one ("SecondOutput")
// and a microphone ("TestMicrophone") that is a pipe fed with speech made by
// espeak-ng and sox. PULSE_SERVER points this process (and the tools it
// runs) at it; it stops when the object goes.
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace briva::audio::test {

struct CommandResult {
  int exit_code = -1;
  std::string output;
};

// Runs a program found in PATH with the process environment; waits at most 10 s.
CommandResult run_command(const std::vector<std::string>& argv);

// A program running in the background until stopped (SIGTERM, then SIGKILL).
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env = {},
                             const std::string& log_file = "/dev/null");
  ~BackgroundProcess() { stop(); }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  bool running();
  void stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class PulseTestServer {
 public:
  // Starts the server and makes the speech; an error text when it cannot.
  static Result<std::unique_ptr<PulseTestServer>> start();
  ~PulseTestServer();

  const std::filesystem::path& dir() const { return dir_; }
  // The sound server's process.
  pid_t daemon_pid() const { return daemon_ ? daemon_->pid() : -1; }
  // The microphone's pipe: s16le 16 kHz mono written there is what it records.
  std::filesystem::path microphone_pipe() const { return dir_ / "runtime" / "mic.fifo"; }
  // Feeds the microphone pipe with speech in real time while on.
  void feed_speech(bool on) { feeding_ = on; }
  // Feeds `pcm` (s16le 16 kHz mono) to the microphone pipe once, in real
  // time, ahead of any speech; true once all of it was written.
  void feed_once(std::vector<char> pcm);
  bool fed_once() const { return once_done_; }
  // pactl with the given arguments; the output, or an error with it.
  Result<std::string> pactl(const std::vector<std::string>& args);
  // Plays raw s16le 48 kHz stereo from `file` on `sink` with `role`, in a loop-free run.
  std::unique_ptr<BackgroundProcess> play(const std::filesystem::path& file, const std::string& sink, const std::string& role);
  // Writes `seconds` of a sine (s16le 48 kHz stereo) and returns its path.
  std::filesystem::path write_tone(double frequency, double amplitude, double seconds, const std::string& name);
  // Writes `frames` of a 200 Hz square wave of amplitude one half (s16le 48
  // kHz stereo): no sample of it is near zero, so each one can be counted.
  std::filesystem::path write_square(std::size_t frames, const std::string& name);

 private:
  PulseTestServer() = default;
  void feed_loop();

  std::filesystem::path dir_;
  std::unique_ptr<BackgroundProcess> daemon_;
  std::vector<char> speech_;  // s16le 16 kHz mono
  std::atomic<bool> feeding_{false};
  std::mutex once_mutex_;
  std::vector<char> once_;
  std::atomic<bool> once_done_{true};
  std::atomic<bool> closing_{false};
  std::thread feeder_;
};

}  // namespace briva::audio::test
