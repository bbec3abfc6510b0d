// Every sample of both channels, end to end: the real program, signed in at
// the fake backend, captures a private PulseAudio server's pipe microphone
// and null output while both play a known signal (a spoken clip repeated
// back to back) for two minutes; the fake relay keeps the PCM it receives.
// The clip's repeats are found in what arrived, and every repeat that came
// closer than one clip's length lost that many samples. Printed per channel:
// samples lost (and samples added), the largest hole between two audio
// messages, and the program's own count of frames it dropped as repeats.
//
// Run once quiet and once with two busy processes sharing two cores with
// the program and the sound server (`--mode=quiet|busy|both`, default both;
// `--seconds=N`, default 120). The goal is no sample lost on either channel.
// Needs BRIVA_ASSISTANT_BINARY and BRIVA_SOURCE_DIR (CTest sets them for its
// short run; for a full run set them by hand, e.g. build/src/app/briva-assistant
// and the repository). Samples are counted at the relay's 16 kHz.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/pulse_server.hpp"
#include "base/base64.hpp"
#include "support/signed_in_program.hpp"

namespace {

using namespace std::chrono_literals;
using briva::audio::test::BackgroundProcess;
using briva::audio::test::PulseTestServer;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 16'000;
constexpr std::size_t kWindow = 1'600;  // 0.1 s of the clip marks a repeat

// The spoken clip, 16 kHz mono, a whole number of samples.
std::optional<std::vector<std::int16_t>> make_clip(const std::filesystem::path& dir) {
  const auto wav = dir / "clip.wav";
  const auto raw = dir / "clip.raw";
  if (briva::audio::test::run_command({"espeak-ng", "-w", wav.string(), "Every word of the meeting, kept in order, one two three."})
          .exit_code != 0)
    return std::nullopt;
  if (briva::audio::test::run_command({"sox", wav.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw",
                                       raw.string()})
          .exit_code != 0)
    return std::nullopt;
  std::ifstream in(raw, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::int16_t> clip(bytes.size() / 2);
  std::memcpy(clip.data(), bytes.data(), clip.size() * 2);
  return clip;
}

// The clip ×3 in time, as 48 kHz stereo for the output (linear steps: what
// the program's resampler takes back down is the clip again).
void write_output_signal(const std::filesystem::path& path, const std::vector<std::int16_t>& clip, std::size_t repeats) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::int16_t> period;
  period.reserve(clip.size() * 6);
  for (std::size_t i = 0; i < clip.size(); ++i) {
    const double a = clip[i];
    const double b = clip[(i + 1) % clip.size()];
    for (int k = 0; k < 3; ++k) {
      const auto v = static_cast<std::int16_t>(std::lround(a + (b - a) * k / 3.0));
      period.push_back(v);
      period.push_back(v);
    }
  }
  for (std::size_t r = 0; r < repeats; ++r) out.write(reinterpret_cast<const char*>(period.data()), static_cast<std::streamsize>(period.size() * 2));
}

// Writes the clip into the microphone's pipe in real time, a second ahead,
// waiting when the pipe is full rather than dropping anything.
class MicrophoneFeeder {
 public:
  MicrophoneFeeder(const std::filesystem::path& pipe, std::vector<std::int16_t> clip, std::size_t repeats)
      : thread_([this, pipe, clip = std::move(clip), repeats] { run(pipe, clip, repeats); }) {}
  ~MicrophoneFeeder() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run(const std::filesystem::path& pipe, const std::vector<std::int16_t>& clip, std::size_t repeats) {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    constexpr std::size_t kChunk = 320;  // 20 ms
    const auto started = Clock::now();
    std::size_t written = 0;
    const std::size_t total = clip.size() * repeats;
    while (!stop_ && written < total) {
      const auto due = static_cast<std::size_t>(std::chrono::duration<double>(Clock::now() - started).count() * kRate) + kRate;
      if (written >= due) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      std::int16_t chunk[kChunk];
      const std::size_t n = std::min(kChunk, total - written);
      for (std::size_t i = 0; i < n; ++i) chunk[i] = clip[(written + i) % clip.size()];
      const char* bytes = reinterpret_cast<const char*>(chunk);
      std::size_t left = n * 2;
      while (left > 0) {
        const ssize_t w = ::write(fd, bytes, left);
        if (w <= 0) break;
        bytes += w;
        left -= static_cast<std::size_t>(w);
      }
      written += n;
    }
    ::close(fd);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Received {
  std::vector<std::int16_t> pcm;                      // the channel's audio in arrival order
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;  // each message: offset, length (ms)
};

Received received_audio(const briva::test::FakeBackend& backend, const std::string& channel) {
  Received out;
  for (const auto& stream : backend.control("stt/audio?channel=" + channel)) {
    for (const auto& frame : stream["frames"]) {
      auto bytes = briva::decode_base64_standard(frame["pcm"].get<std::string>());
      if (!bytes) continue;
      const std::size_t at = out.pcm.size();
      out.pcm.resize(at + bytes->size() / 2);
      std::memcpy(out.pcm.data() + at, bytes->data(), (bytes->size() / 2) * 2);
      const auto offset = frame["offset_ms"].is_number() ? frame["offset_ms"].get<std::int64_t>() : -1;
      out.spans.emplace_back(offset, static_cast<std::int64_t>(bytes->size() / 32));
    }
  }
  return out;
}

// Normalised correlation of `pcm` at `at` with the window.
double match(const std::vector<std::int16_t>& pcm, std::size_t at, const std::vector<double>& window, double window_norm) {
  double dot = 0, energy = 0;
  for (std::size_t i = 0; i < window.size(); ++i) {
    const double x = pcm[at + i];
    dot += x * window[i];
    energy += x * x;
  }
  return energy <= 0 ? 0 : dot / std::sqrt(energy) / window_norm;
}

// The best match of the window within [from, to).
std::optional<std::size_t> best_match(const std::vector<std::int16_t>& pcm, std::size_t from, std::size_t to, const std::vector<double>& window,
                                      double window_norm) {
  if (pcm.size() < window.size()) return std::nullopt;
  to = std::min(to, pcm.size() - window.size());
  std::optional<std::size_t> best;
  double best_score = 0.8;  // anything weaker is not the clip
  for (std::size_t at = from; at < to; ++at) {
    const double score = match(pcm, at, window, window_norm);
    if (score > best_score) {
      best_score = score;
      best = at;
    }
  }
  return best;
}

struct Continuity {
  std::int64_t repeats_found = 0;
  std::int64_t lost = 0;
  std::int64_t added = 0;
  std::int64_t largest_hole_ms = 0;
  std::int64_t messages = 0;
};

Continuity measure(const Received& audio, const std::vector<std::int16_t>& clip) {
  Continuity c;
  c.messages = static_cast<std::int64_t>(audio.spans.size());
  for (std::size_t i = 1; i < audio.spans.size(); ++i) {
    const auto [offset, length] = audio.spans[i - 1];
    if (offset < 0 || audio.spans[i].first < 0) continue;
    c.largest_hole_ms = std::max(c.largest_hole_ms, audio.spans[i].first - (offset + length));
  }
  // The loudest 0.1 s of the clip marks where each repeat is.
  std::size_t mark = 0;
  double loudest = -1;
  for (std::size_t at = 0; at + kWindow <= clip.size(); at += kWindow / 4) {
    double energy = 0;
    for (std::size_t i = 0; i < kWindow; ++i) energy += static_cast<double>(clip[at + i]) * clip[at + i];
    if (energy > loudest) {
      loudest = energy;
      mark = at;
    }
  }
  std::vector<double> window(clip.begin() + static_cast<std::ptrdiff_t>(mark), clip.begin() + static_cast<std::ptrdiff_t>(mark + kWindow));
  const double window_norm = std::sqrt(loudest);
  const auto period = static_cast<std::int64_t>(clip.size());
  auto at = best_match(audio.pcm, 0, clip.size() + kWindow, window, window_norm);
  if (!at) return c;
  c.repeats_found = 1;
  // Each next repeat is looked for around one period on, far enough either
  // way for half a second lost or added.
  const std::size_t reach = kRate / 2;
  for (;;) {
    const std::size_t expected = *at + clip.size();
    if (expected + reach + kWindow >= audio.pcm.size()) break;
    auto next = best_match(audio.pcm, expected - std::min(expected, reach), expected + reach, window, window_norm);
    if (!next) break;
    const auto distance = static_cast<std::int64_t>(*next) - static_cast<std::int64_t>(*at);
    if (distance < period) c.lost += period - distance;
    if (distance > period) c.added += distance - period;
    ++c.repeats_found;
    at = next;
  }
  return c;
}

// Frames the program dropped as repeats, by its own log.
std::pair<std::int64_t, std::int64_t> program_discards(const std::string& log) {
  constexpr std::string_view kMessage = "discarding capture overlap with emitted PCM";
  constexpr std::string_view kField = "overlap_frames=";
  std::int64_t lines = 0, frames = 0;
  for (auto at = log.find(kMessage); at != std::string::npos; at = log.find(kMessage, at + 1)) {
    ++lines;
    const auto line_end = log.find('\n', at);
    const auto field = log.find(kField, at);
    if (field == std::string::npos || field > line_end) continue;
    std::int64_t value = 0;
    for (auto i = field + kField.size(); i < log.size() && std::isdigit(static_cast<unsigned char>(log[i])); ++i) value = value * 10 + (log[i] - '0');
    frames += value;
  }
  return {lines, frames};
}

void pin(pid_t pid, const std::string& cores) {
  (void)briva::audio::test::run_command({"taskset", "-a", "-p", "-c", cores, std::to_string(pid)});
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

int run(bool busy, int seconds) {
  auto started = PulseTestServer::start();
  if (!started) {
    std::cerr << "the sound server did not start: " << started.error() << "\n";
    return 2;
  }
  auto pulse = std::move(*started);
  auto clip = make_clip(pulse->dir());
  if (!clip || clip->size() < 2 * kWindow) {
    std::cerr << "no clip was made (espeak-ng, sox)\n";
    return 2;
  }
  const std::size_t repeats = static_cast<std::size_t>(seconds) * kRate / clip->size() + 2;
  const auto output_signal = pulse->dir() / "output.raw";
  write_output_signal(output_signal, *clip, repeats);

  briva::test::SignedInProgram program;
  program.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
  std::string problem;
  if (!program.start(&problem)) {
    std::cerr << "the program did not start: " << problem << "\n";
    return 2;
  }
  for (const char* channel : {"M", "K"}) program.backend.control("stt/script", Json{{"channel", channel}, {"keep_audio", true}});
  if (program.test_action("bind-meeting", {{"meetingId", "3c9a7e51-0d2b-4f68-a1e4-6b5c8d7f9a20"}}).status != 200) {
    std::cerr << "the meeting was not bound\n";
    return 2;
  }

  std::vector<std::unique_ptr<BackgroundProcess>> hogs;
  const std::string cores = "0,1";
  if (busy) {
    pin(program.program->pid(), cores);
    pin(pulse->daemon_pid(), cores);
    for (int i = 0; i < 2; ++i) hogs.push_back(std::make_unique<BackgroundProcess>(std::vector<std::string>{"taskset", "-c", cores, "sh", "-c", "while :; do :; done"}));
  }

  MicrophoneFeeder feeder(pulse->microphone_pipe(), *clip, repeats);
  auto player = pulse->play(output_signal, "t_out", "music");
  std::this_thread::sleep_for(300ms);
  auto capture = program.home().invoke("start_capture", Json{{"micName", "TestMicrophone"}, {"loopbackName", "TestOutput"}}, 60s);
  if (capture["ok"] != true) {
    std::cerr << "the capture did not start: " << capture.dump() << "\n";
    return 2;
  }
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  double load = 0;
  int samples = 0;
  while (Clock::now() < until) {
    (void)program.program->wait_for_line(std::string(1, '\x01'), 1s);  // keeps the program's output read
    load += load_average();
    ++samples;
  }
  auto stopped = program.home().invoke("stop_capture", Json::object(), 90s);
  hogs.clear();
  (void)program.program->wait_for_line(std::string(1, '\x01'), 500ms);
  const auto [discard_lines, discard_frames] = program_discards(program.program->output());

  std::cout << fmt::format("capture continuity: {} s, {}{}, load average {:.1f}{}\n", seconds, busy ? "two busy processes" : "quiet",
                           busy ? " (program, sound server and both on cores " + cores + ")" : "", samples ? load / samples : 0.0,
                           stopped["ok"] == true ? "" : ", the stop failed: " + stopped.dump());
  for (const char* channel : {"M", "K"}) {
    const auto got = received_audio(program.backend, channel);
    const auto c = measure(got, *clip);
    std::cout << fmt::format("  {}: samples lost {} (added {}), largest hole {} ms; {} messages, {:.1f} s received, {} repeats of the {:.3f} s clip found\n",
                             channel, c.lost, c.added, c.largest_hole_ms, c.messages, static_cast<double>(got.pcm.size()) / kRate,
                             c.repeats_found, static_cast<double>(clip->size()) / kRate);
  }
  std::cout << fmt::format("  the program's log: {} lines \"discarding capture overlap\", {} frames\n", discard_lines, discard_frames);
  program.kill();
  return 0;
}

struct Options {
  std::string mode = "both";
  int seconds = 120;
  int status = 0;
};
Options options;

}  // namespace

// The signed-in program writes its tokens from a forked child, through the
// test framework's death-test machinery: the runs go inside a test.
TEST(CaptureContinuity, Runs) {
  if (options.mode == "quiet" || options.mode == "both") options.status = std::max(options.status, run(false, options.seconds));
  if (options.mode == "busy" || options.mode == "both") options.status = std::max(options.status, run(true, options.seconds));
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--mode=", 0) == 0) options.mode = arg.substr(7);
    else if (arg.rfind("--seconds=", 0) == 0) options.seconds = std::stoi(arg.substr(10));
    else {
      std::cerr << "usage: " << argv[0] << " [--mode=quiet|busy|both] [--seconds=N]\n";
      return 2;
    }
  }
  const int failed = RUN_ALL_TESTS();
  return failed != 0 ? 1 : options.status;
}
