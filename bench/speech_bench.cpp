// How fast one channel's speech path runs on one core: 60 s of 48 kHz
// stereo speech through resampling, the voice-activity gate, gain control
// and framing, then the resampler alone and one model window. The
// "x_realtime" counter is seconds of audio handled per second of wall time.
// Goals: the whole path at least 300 × real time, the resampler 2,000 ×.
// Each figure stands beside the same work done the old way, in the same
// run: "kissfft" resamples with KissFFT, "shipped" gates with the shipped
// model instead of the one specialised for 16 kHz; the resampler is also
// timed on each instruction set the real FFT can use here.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "audio/channel_chunk.hpp"
#include "audio/resampler.hpp"
#include "audio/vad.hpp"
#include "audio/vad_model_path.hpp"
#include "kiss_real_transform.hpp"
#include "platform/resource_dir.hpp"
#include "speech_fixtures.hpp"

namespace {

using namespace briva::audio;

constexpr double kAudioSeconds = 60.0;
constexpr std::uint32_t kRate = 48'000;
constexpr std::size_t kPacketFrames = 480;  // 10 ms, as a capture thread hands them over

std::vector<float> g_speech;           // 60 s, 48 kHz stereo interleaved
std::optional<Vad> g_specialised_vad;  // copied fresh for each run
std::optional<Vad> g_shipped_vad;

// One way of doing the work: which transforms resample, which model gates.
struct Way {
  RealTransformFactory transforms;
  const std::optional<Vad>* model;
};

RealTransformFactory real_fft_on(FftIsa isa) {
  return [isa](std::size_t points) -> std::unique_ptr<RealTransform> { return std::make_unique<RealFft>(points, isa); };
}

// Sentences with a second of silence after each, repeated to 60 s: speech
// and pauses as in a meeting.
bool prepare() {
  auto clip = briva::audio::test::espeak_speech(
      "Thanks everyone for joining. The quarterly numbers look good, and the launch is on track for next month. "
      "Before we move on, does anyone have questions about the budget?");
  if (!clip) {
    std::fprintf(stderr, "speech fixture: %s\n", clip.error().c_str());
    return false;
  }
  clip->samples.insert(clip->samples.end(), clip->sample_rate, 0.0f);
  const auto stereo = briva::audio::test::stretch_to(*clip, kRate, 2);
  const auto wanted = static_cast<std::size_t>(kAudioSeconds * kRate) * 2;
  while (g_speech.size() < wanted) {
    g_speech.insert(g_speech.end(), stereo.begin(),
                    stereo.begin() + static_cast<std::ptrdiff_t>(std::min(stereo.size(), wanted - g_speech.size())));
  }

  auto dir = briva::platform::program_resource_dir();
  const auto folder = dir ? *dir : std::filesystem::path(".");
  for (auto [model, file] : {std::pair{&g_specialised_vad, kVadSpecialisedModelFileName}, std::pair{&g_shipped_vad, kVadModelFileName}}) {
    auto loaded = Vad::try_load_file(folder / file);
    if (!loaded || !loaded->has_value()) {
      std::fprintf(stderr, "voice-activity model %s: %s\n", std::string(file).c_str(), loaded ? "not found" : loaded.error().c_str());
      return false;
    }
    *model = std::move(**loaded);
  }
  return true;
}

void WholeChannelPath(benchmark::State& state, Way way) {
  std::uint64_t frames_sent = 0;
  for (auto _ : state) {
    Resampler resampler(kRate, 2, way.transforms);
    VadGate gate(**way.model);
    AgcState agc;
    agc.enabled = true;
    FrameAccumulator frame;
    frame.captured_at = std::chrono::steady_clock::now();
    auto [sender, receiver] = make_speech_queue();
    for (std::size_t at = 0; at < g_speech.size(); at += kPacketFrames * 2) {
      auto chunk = resampler.process(std::span<const float>(g_speech).subspan(at, kPacketFrames * 2));
      if (!process_channel_chunk(chunk, gate, agc, true, frame, sender)) state.SkipWithError("frame refused");
      while (receiver.try_recv()) ++frames_sent;  // the session takes them as they come
    }
    auto tail = resampler.flush_tail();
    (void)process_channel_chunk(tail, gate, agc, true, frame, sender);
    (void)flush_pcm_frame(frame, sender, gate.speaking);
    while (receiver.try_recv()) ++frames_sent;
    if (gate.predict_errors > 0) state.SkipWithError("model evaluation failed");
  }
  state.counters["x_realtime"] = benchmark::Counter(kAudioSeconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames_sent), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(WholeChannelPath, new, Way{{}, &g_specialised_vad})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(WholeChannelPath, kissfft_shipped, Way{test::make_kiss_real_transform, &g_shipped_vad})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void ResamplerAlone(benchmark::State& state, RealTransformFactory transforms) {
  for (auto _ : state) {
    Resampler resampler(kRate, 2, transforms);
    std::size_t produced = 0;
    for (std::size_t at = 0; at < g_speech.size(); at += kPacketFrames * 2) {
      produced += resampler.process(std::span<const float>(g_speech).subspan(at, kPacketFrames * 2)).size();
    }
    produced += resampler.flush_tail().size();
    benchmark::DoNotOptimize(produced);
  }
  state.counters["x_realtime"] = benchmark::Counter(kAudioSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(ResamplerAlone, new, RealTransformFactory{})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ResamplerAlone, kissfft, test::make_kiss_real_transform)->Unit(benchmark::kMillisecond)->UseRealTime();

void OneModelWindow(benchmark::State& state, const std::optional<Vad>* model) {
  Vad vad = **model;
  // A window from the middle of the first sentence, at 16 kHz.
  Resampler resampler(kRate, 2);
  auto speech = resampler.process(std::span<const float>(g_speech).subspan(0, kRate * 2));
  std::span<const float, kVadNewSamples> window(speech.data() + 8'000, kVadNewSamples);
  for (auto _ : state) {
    auto p = vad.predict(window);
    if (!p) state.SkipWithError(p.error().c_str());
    benchmark::DoNotOptimize(p);
  }
  state.counters["x_realtime"] = benchmark::Counter(0.032, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(OneModelWindow, specialised, &g_specialised_vad)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(OneModelWindow, shipped, &g_shipped_vad)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!prepare()) return 1;
  for (FftIsa isa : supported_fft_isas()) {
    benchmark::RegisterBenchmark(("ResamplerAlone/" + std::string(fft_isa_name(isa))).c_str(), ResamplerAlone, real_fft_on(isa))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
