// How fast one channel's speech path runs on one core: 60 s of 48 kHz
// stereo speech through resampling, the voice-activity gate, gain control
// and framing, then the same through the capture pipeline's packet path
// (10 ms packets on their timeline, the mute check, the chain, the frame
// queue), then the resampler alone and one model window. The "x_realtime"
// counter is seconds of audio handled per second of wall time. Goals: the
// whole path and the pipeline's packet path at least 300 × real time, the
// resampler 2,000 ×.
// Each figure stands beside the same work done the old way, in the same
// run: "kissfft" resamples with KissFFT, "shipped" gates with the shipped
// model instead of the one specialised for 16 kHz; the resampler is also
// timed on each instruction set the real FFT can use here, and the two
// transforms of one engine call alone beside KissFFT's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <complex>
#include <cstdio>
#include <optional>
#include <vector>

#include "audio/channel_chunk.hpp"
#include "audio/resampler.hpp"
#include "audio/vad.hpp"
#include "audio/vad_model_path.hpp"
#include "kiss_real_transform.hpp"
#include "meeting/channel_audio_chain.hpp"
#include "meeting/mute_boundary.hpp"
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

// The capture pipeline's work for each packet, from the packet received to
// its frames queued, with the specialised model loaded and gain control on.
void PipelinePacketPath(benchmark::State& state) {
  std::vector<CapturedPacket> packets;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < g_speech.size(); at += kPacketFrames * 2) {
    const auto offset = frames_duration(at / 2, kRate);
    packets.push_back(CapturedPacket{std::vector<float>(g_speech.begin() + static_cast<std::ptrdiff_t>(at),
                                                        g_speech.begin() + static_cast<std::ptrdiff_t>(at + kPacketFrames * 2)),
                                     start + offset, false});
  }
  std::uint64_t frames_sent = 0;
  for (auto _ : state) {
    AgcState agc;
    agc.enabled = true;
    briva::meeting::ChannelAudioChain chain(kRate, 2, agc);
    chain.gate = VadGate(*g_specialised_vad);
    chain.vad_ready = true;
    briva::records::MuteSwitch mute;
    auto seen = briva::meeting::read_mute(mute);
    std::atomic<briva::records::ChannelMask> activity{0};
    auto [sender, receiver] = make_speech_queue();
    for (const auto& packet : packets) {
      activity.fetch_or(briva::records::kChannelM);
      auto muted = briva::meeting::apply_mute_boundary(mute, seen, chain, sender);
      if (!muted || *muted) state.SkipWithError("mute boundary");
      if (chain.frame_packet(packet, sender).step != briva::meeting::PacketStep::Framed) state.SkipWithError("frame refused");
      while (receiver.try_recv()) ++frames_sent;  // the session takes them as they come
    }
    benchmark::DoNotOptimize(activity.load());
  }
  state.counters["x_realtime"] = benchmark::Counter(kAudioSeconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames_sent), benchmark::Counter::kAvgIterations);
}
BENCHMARK(PipelinePacketPath)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// The two transforms of one 48 kHz engine call alone (960 points forward,
// 320 back), on the same block of speech each time.
void TransformPair(benchmark::State& state, RealTransformFactory transforms) {
  const auto chunks = *resampler_chunks(kRate);
  auto forward = transforms(2 * chunks.chunk_in);
  auto inverse = transforms(2 * chunks.chunk_out);
  std::vector<float> block(2 * chunks.chunk_in, 0.0f);
  std::copy_n(g_speech.begin(), chunks.chunk_in, block.begin());
  std::vector<std::complex<float>> bins(chunks.chunk_in + 1);
  std::vector<float> back(2 * chunks.chunk_out);
  for (auto _ : state) {
    forward->forward(block.data(), bins.data());
    inverse->inverse(bins.data(), back.data());
    benchmark::DoNotOptimize(back.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(TransformPair, new, real_fft_on(best_fft_isa()))->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(TransformPair, kissfft, test::make_kiss_real_transform)->Unit(benchmark::kNanosecond);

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
