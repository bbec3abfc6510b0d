// The real ONNX Runtime and Silero model, staged beside this test program
// by the build.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "audio/onnx_runtime.hpp"
#include "audio/onnx_vad_session.hpp"
#include "audio/resampler.hpp"
#include "audio/vad.hpp"
#include "audio/vad_model_path.hpp"
#include "fake_audio.hpp"
#include "platform/resource_dir.hpp"
#include "speech_fixtures.hpp"

namespace briva::audio {
namespace {

// An unknown resource directory gives an empty path instead of failing here.
std::filesystem::path staged_model() {
  auto dir = platform::program_resource_dir();
  return dir ? *dir / kVadModelFileName : std::filesystem::path();
}

// try_load has three outcomes: an error, success without a model, and a loaded model. The first
// two end in a throw, because this helper returns a value and a gtest ASSERT works only in a
// function returning void. The error text is recorded as a failure beforehand, since the exception
// names only the path.
Vad load_real_vad() {
  auto loaded = Vad::try_load(staged_model());
  if (!loaded) ADD_FAILURE() << loaded.error();
  if (!loaded || !loaded->has_value()) throw std::runtime_error("model not loaded from " + staged_model().string());
  // The first dereference opens the result, the second the optional inside it.
  return std::move(**loaded);
}

// Per-window probabilities of 16 kHz audio.
std::vector<float> probabilities(Vad& vad, const std::vector<float>& audio) {
  std::vector<float> out;
  // Takes whole windows only: 1,300 samples give two probabilities and the last 276 are left out.
  // The order matters, since the recurrent state in `vad` runs on from one window to the next.
  for (std::size_t at = 0; at + kVadNewSamples <= audio.size(); at += kVadNewSamples) {
    auto p = vad.predict(std::span<const float, kVadNewSamples>(audio.data() + at, kVadNewSamples));
    EXPECT_TRUE(p.ok()) << p.error();
    // A failed window still takes a slot, so that index i stays window i for the callers; -1
    // cannot be mistaken for a probability.
    out.push_back(p ? *p : -1.0f);
  }
  return out;
}

TEST(OnnxVad, StagedRuntimeLoadsAndAnswersTheInterface) {
  auto runtime = OnnxRuntime::shared();
  ASSERT_TRUE(runtime.ok()) << runtime.error();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: any
  // 1.x version passes.
  EXPECT_EQ((*runtime)->version().rfind("1.", 0), 0u) << (*runtime)->version();
  EXPECT_EQ(file_sha256(staged_model()), std::string(shipped_vad_model_sha256()));
}

TEST(OnnxVad, SpeechIsVoicedAndSilenceIsNot) {
  auto speech = test::espeak_speech("The quarterly numbers look good, so let us move on to the next item on the agenda.");
  ASSERT_TRUE(speech.ok()) << speech.error();
  ASSERT_EQ(speech->channels, 1);

  // One second of silence, the sentence at 16 kHz, one second of silence.
  Resampler resampler(speech->sample_rate, 1);
  std::vector<float> audio(16'000, 0.0f);
  auto spoken = resampler.process(speech->samples);
  // Fetches what the resampler still holds back after its last full chunk. Without it the end of
  // the sentence would be missing.
  auto tail = resampler.flush_tail();
  spoken.insert(spoken.end(), tail.begin(), tail.end());
  audio.insert(audio.end(), spoken.begin(), spoken.end());
  audio.insert(audio.end(), 16'000, 0.0f);

  Vad vad = load_real_vad();
  auto p = probabilities(vad, audio);
  const std::size_t lead_windows = 16'000 / kVadNewSamples;              // 31 windows of silence
  const std::size_t speech_windows = spoken.size() / kVadNewSamples;     // at least two seconds of speech
  // Guards the one-third check below against a sentence so short that a few windows would satisfy
  // it.
  ASSERT_GT(speech_windows, 60u);
  float silence_max = 0.0f;
  for (std::size_t i = 0; i < lead_windows; ++i) silence_max = std::max(silence_max, p[i]);
  float speech_max = 0.0f;
  std::size_t speech_hits = 0;
  // Window 31 covers samples 15,872 to 16,383 and so straddles the start of the sentence at
  // 16,000; starting at 32 skips it. The upper bound keeps the last window inside the sentence as
  // well.
  for (std::size_t i = lead_windows + 1; i < lead_windows + speech_windows; ++i) {
    speech_max = std::max(speech_max, p[i]);
    if (p[i] > 0.9f) ++speech_hits;
  }
  EXPECT_LT(silence_max, 0.1f);
  EXPECT_GT(speech_max, 0.9f);
  EXPECT_GT(speech_hits, speech_windows / 3) << "speech windows above 0.9";

  // The gate over the same audio: speaking during the sentence, quiet again
  // a hangover after it, and not one failed evaluation.
  VadGate gate(load_real_vad());
  bool ever_spoke = false;
  // Packets of 160 samples do not divide a window of 512: the fourth packet completes the first
  // window and leaves 128 samples for the next. The last packet is cut to what remains of the
  // audio.
  for (std::size_t at = 0; at < audio.size(); at += 160) {
    run_vad_gate(gate, std::span<const float>(audio).subspan(at, std::min<std::size_t>(160, audio.size() - at)));
    ever_spoke = ever_spoke || gate.speaking;
  }
  EXPECT_TRUE(ever_spoke);
  // The closing second holds about 31 windows, well over the hangover of 16, so the gate has time
  // to close.
  EXPECT_FALSE(gate.speaking);
  EXPECT_EQ(gate.predict_errors, 0u);
  // Equal counts show that cutting the audio into packets neither loses nor repeats a window; the
  // unfinished rest is not counted.
  EXPECT_EQ(gate.frames, audio.size() / kVadNewSamples);
}

// Runs both model files over the same audio and compares them window by window, then compares the
// state each is left with.
TEST(OnnxVad, SpecialisedModelAnswersAsTheShippedOne) {
  auto speech = test::espeak_speech("Before we move on, does anyone have questions about the budget?");
  ASSERT_TRUE(speech.ok()) << speech.error();
  Resampler resampler(speech->sample_rate, 1);
  std::vector<float> audio(8'000, 0.0f);  // half a second of silence first and last
  auto spoken = resampler.process(speech->samples);
  audio.insert(audio.end(), spoken.begin(), spoken.end());
  audio.insert(audio.end(), 8'000, 0.0f);

  const auto dir = staged_model().parent_path();
  auto shipped = Vad::try_load_file(dir / kVadModelFileName);
  auto specialised = Vad::try_load_file(dir / kVadSpecialisedModelFileName);
  // A load can succeed and still hold no model, and then there is no error to print, hence
  // "missing". Both checks must stop the test, as the optionals are dereferenced next.
  ASSERT_TRUE(shipped.ok() && shipped->has_value()) << (shipped ? "missing" : shipped.error());
  ASSERT_TRUE(specialised.ok() && specialised->has_value()) << (specialised ? "missing" : specialised.error());
  // Each model hears the audio exactly once from a freshly loaded state. The state comparison
  // further down relies on that, because every prediction moves the state.
  const auto expected = probabilities(**shipped, audio);
  const auto got = probabilities(**specialised, audio);
  ASSERT_EQ(got.size(), expected.size());
  float speech_max = 0.0f;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i], expected[i], 1e-6f) << "window " << i;
    speech_max = std::max(speech_max, expected[i]);
  }
  EXPECT_GT(speech_max, 0.9f);  // the speech was heard, not only silence compared
  // The first and last whole windows lie entirely in the added silence: 8,000 samples are more
  // than 15 windows, and fewer than 512 samples are dropped at the end.
  EXPECT_LT(expected.front(), 0.1f);
  EXPECT_LT(expected.back(), 0.1f);
  // The recurrent state moved the same way too.
  for (std::size_t i = 0; i < kVadStateSize; ++i) EXPECT_NEAR((*specialised)->state[i], (*shipped)->state[i], 1e-6f);

  // The specialised model refuses other rates rather than answering wrongly.
  (*specialised)->sample_rate = 8'000;
  auto refused = (*specialised)->predict(std::span<const float, kVadNewSamples>(audio.data(), kVadNewSamples));
  ASSERT_FALSE(refused.ok());
  // The whole message is compared, including the rate that was set above, so rewording it means
  // changing this line too.
  EXPECT_EQ(refused.error(), "the model specialised for 16 kHz cannot run at 8000 Hz");
}

// Each load is given the path of the shipped model; what changes is the file lying beside it:
// absent, usable, then unusable. The steps build on the directory as the previous one left it, so
// their order matters.
TEST(OnnxVad, LoadingPrefersTheSpecialisedModelAndFallsBackToTheShippedOne) {
  const auto tmp = test::make_temp_dir("briva-vad");
  const auto staged_dir = staged_model().parent_path();
  std::filesystem::copy_file(staged_dir / kVadModelFileName, tmp / kVadModelFileName);
  auto& logs = test::LogRecorder::installed();
  // Reports the outcome as a word, so that a mismatch shows what was loaded instead. The two
  // models are told apart by whether the session takes a sample rate as input.
  auto model_kind_loaded = [&](const std::filesystem::path& model) {
    auto loaded = Vad::try_load(model);
    EXPECT_TRUE(loaded.ok() && loaded->has_value());
    if (!loaded || !loaded->has_value()) return std::string("none");
    auto* session = dynamic_cast<OnnxVadSession*>((*loaded)->session.get());
    if (session == nullptr) return std::string("other");
    return std::string(session->takes_sample_rate() ? "shipped" : "specialised");
  };

  EXPECT_EQ(model_kind_loaded(tmp / kVadModelFileName), "shipped");  // none beside it

  std::filesystem::copy_file(staged_dir / kVadSpecialisedModelFileName, tmp / kVadSpecialisedModelFileName);
  EXPECT_EQ(model_kind_loaded(tmp / kVadModelFileName), "specialised");

  // Drops earlier messages, so the warning checked below can only come from the third load.
  logs.clear();
  std::filesystem::remove(tmp / kVadSpecialisedModelFileName);
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // load reads it.
  std::ofstream(tmp / kVadSpecialisedModelFileName) << "truncated";
  EXPECT_EQ(model_kind_loaded(tmp / kVadModelFileName), "shipped");
  EXPECT_TRUE(logs.has(log::Level::Warn, "specialised Silero VAD model not usable, loading the shipped one"));
  std::filesystem::remove_all(tmp);
}

// A file that exists but cannot be loaded, with no specialised model beside it, must be an error
// and not count as "no model", unlike the missing file in the next test.
TEST(OnnxVad, BrokenModelFileGivesTheLoadError) {
  const auto dir = test::make_temp_dir("briva-vad");
  const auto broken = dir / "silero_vad.onnx";
  std::ofstream(broken) << "this is not an ONNX model";
  auto loaded = Vad::try_load(broken);
  ASSERT_FALSE(loaded.ok());
  // Only the beginning is compared, since the text after the colon is the detailed cause.
  EXPECT_EQ(loaded.error().rfind("loading silero model from " + broken.string() + ": ", 0), 0u) << loaded.error();
  std::filesystem::remove_all(dir);
}

// A missing file is a success with an empty optional and a warning, so callers must check both the
// result and the optional.
TEST(OnnxVad, MissingModelFileMeansNoModel) {
  auto& logs = test::LogRecorder::installed();
  logs.clear();
  const auto missing = std::filesystem::temp_directory_path() / "briva-no-such-dir" / "silero_vad.onnx";
  auto loaded = Vad::try_load(missing);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(logs.has(log::Level::Warn, "Silero VAD model not found, gating disabled"));
  EXPECT_EQ(logs.field("Silero VAD model not found, gating disabled", "model_path"), missing.string());
}

TEST(OnnxVad, UnopenableRuntimeIsAnError) {
  auto runtime = OnnxRuntime::load({"/nonexistent/libonnxruntime.so.1"});
  ASSERT_FALSE(runtime.ok());
  // The error must name the path that was tried; the wording around it is left open.
  EXPECT_NE(runtime.error().find("/nonexistent/libonnxruntime.so.1"), std::string::npos) << runtime.error();
}

}  // namespace
}  // namespace briva::audio
