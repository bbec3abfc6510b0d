#pragma once
// The Silero voice-activity model run by the ONNX Runtime on the CPU.
#include <filesystem>
#include <memory>

#include "audio/onnx_runtime.hpp"
#include "audio/vad_session.hpp"

namespace briva::audio {

class OnnxVadSession final : public VadSession {
 public:
  // A session over the model file: the shipped model (inputs "input",
  // "state" and "sr") or the one specialised for 16 kHz (no "sr"). Errors:
  // "onnx session builder: …" when the session's options cannot be made,
  // "loading silero model from <path>: …" when the model does not load.
  static Result<std::shared_ptr<VadSession>> open(const OnnxRuntime& runtime, const std::filesystem::path& model_path);

  ~OnnxVadSession() override;
  OnnxVadSession(const OnnxVadSession&) = delete;
  OnnxVadSession& operator=(const OnnxVadSession&) = delete;

  // False for the model specialised for 16 kHz, which has no "sr" input.
  bool takes_sample_rate() const { return takes_rate_; }

  Result<float> run(std::span<float, kVadWindowSamples> window, std::span<float, kVadStateSize> state,
                    std::int64_t sample_rate) override;

 private:
  OnnxVadSession(const OnnxRuntime& runtime, ort::Session* session, bool takes_rate)
      : runtime_(runtime), session_(session), takes_rate_(takes_rate) {}

  const OnnxRuntime& runtime_;
  ort::Session* session_;
  bool takes_rate_;  // false: specialised for 16 kHz
};

}  // namespace briva::audio
