// briva-assistant-audio-probe: lists the capture devices, captures the
// microphone and the system audio for a few seconds and prints each
// second's peak and RMS per channel, for a person checking a machine.
//
//   briva-assistant-audio-probe [--seconds N] [--mic NAME] [--loopback NAME]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "audio/device_list.hpp"
#include "audio/loopback_capture.hpp"
#include "audio/mic_capture.hpp"
#include "logging/log.hpp"

namespace {

using namespace briva;
using Clock = std::chrono::steady_clock;

struct Options {
  int seconds = 3;
  std::optional<std::string> mic;
  std::optional<std::string> loopback;
};

// Gives nullopt for an unknown argument, a missing value or a duration outside 1 to 3600; main
// then prints the usage and exits with 2. A repeated option keeps its last value.
std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Captures i by reference and advances it, so the loop's own increment then steps past the
    // value instead of parsing it as an option.
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--seconds") {
      auto value = next();
      if (!value) return std::nullopt;
      // Text without a leading number reads as 0, which the range check below refuses.
      options.seconds = std::atoi(value->c_str());
      if (options.seconds <= 0 || options.seconds > 3600) return std::nullopt;
    } else if (arg == "--mic") {
      options.mic = next();
      if (!options.mic) return std::nullopt;
    } else if (arg == "--loopback") {
      options.loopback = next();
      if (!options.loopback) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// Peak and RMS of one channel over one second.
struct Level {
  float peak = 0.0F;
  // Sum of squares, kept in double because a second of audio adds many small terms to a growing
  // total.
  double sum = 0.0;
  std::uint64_t count = 0;
  void add(const std::vector<float>& samples) {
    for (float x : samples) {
      peak = std::max(peak, std::fabs(x));
      sum += static_cast<double>(x) * x;
    }
    count += samples.size();
  }
  // Samples 0.5 and -0.5 give sum 0.5 and count 2, so 0.5. Without packets the count is 0, and the
  // test avoids printing NaN from 0 / 0.
  double rms() const { return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count)); }
};

// Takes what is queued without waiting; reports signals once.
void drain(audio::CaptureHandle* handle, Level& level, const char* letter, bool& ended) {
  // The handle is null for a channel that did not start. Once ended is set, later calls return
  // here, which keeps the messages from repeating.
  if (handle == nullptr || ended) return;
  while (auto packet = handle->packets.try_recv()) level.add(packet->samples);
  // Polled with a zero timeout, and only after the queue is emptied, so packets queued before the
  // loss still count towards the level.
  if (handle->lost->wait_for(std::chrono::nanoseconds(0))) {
    std::printf("%s: device lost\n", letter);
    ended = true;
  }
  // Checked even if the loss was just reported; both messages can appear in one call.
  if (handle->overflow->wait_for(std::chrono::nanoseconds(0))) {
    std::printf("%s: packet channel overflowed\n", letter);
    ended = true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: briva-assistant-audio-probe [--seconds N] [--mic NAME] [--loopback NAME]\n");
    return 2;
  }
  (void)log::install_default(log::stack_from_env());
  const auto services = audio::system_capture_services();

  std::printf("devices:\n");
  for (const auto& device : audio::list_audio_devices(services)) {
    std::printf("  %-8s  %s%s\n", device.kind.c_str(), device.name.c_str(), device.is_default ? "  (default)" : "");
  }

  auto mic = audio::MicCapture::start(services, options->mic, options->loopback);
  // A failed start is printed and the run goes on, so the other channel can still be measured.
  if (mic) {
    std::printf("M: %s, %u Hz, %u channels, native_agc=%s\n", mic->device_name.c_str(), mic->sample_rate,
                static_cast<unsigned>(mic->channels), mic->native_agc ? (*mic->native_agc ? "true" : "false") : "none");
  } else {
    std::printf("M: not started (%s)\n", mic.error().c_str());
  }
  auto loopback = audio::LoopbackCapture::start(services, options->loopback);
  if (loopback) {
    std::printf("K: %s, %u Hz, %u channels\n", loopback->device_name.c_str(), loopback->sample_rate,
                static_cast<unsigned>(loopback->channels));
  } else {
    std::printf("K: not started (%s)\n", loopback.error().c_str());
  }

  bool mic_ended = !mic;
  bool loopback_ended = !loopback;
  const auto begin = Clock::now();
  for (int second = 1; second <= options->seconds; ++second) {
    // Fresh levels for each line. A packet counts in the second it is taken from the queue, not
    // the one it was captured in.
    Level m;
    Level k;
    const auto until = begin + std::chrono::seconds(second);
    while (Clock::now() < until) {
      drain(mic ? &*mic : nullptr, m, "M", mic_ended);
      drain(loopback ? &*loopback : nullptr, k, "K", loopback_ended);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A channel that is absent or has ended shows zeros here, the same as digital silence.
    std::printf("%3ds  M peak=%.4f rms=%.4f  K peak=%.4f rms=%.4f\n", second, static_cast<double>(m.peak), m.rms(),
                static_cast<double>(k.peak), k.rms());
    // Shows each line at once even when the output is piped and therefore fully buffered.
    std::fflush(stdout);
  }
  // Only channels that started have a handle to stop.
  if (mic) mic->stop.stop();
  if (loopback) loopback->stop.stop();
  return 0;
}
