#pragma once
// The Silero voice-activity model run by the ONNX Runtime on the CPU.
#include <filesystem>
#include <memory>

#include "audio/onnx_runtime.hpp"
#include "audio/vad_session.hpp"

namespace briva::audio {

class OnnxVadSession final : public VadSession {
 public:
  // A session over the model file. Errors: "onnx session builder: …" when the
  // session's options cannot be made, "loading silero model from <path>: …"
  // when the model does not load.
  static Result<std::shared_ptr<VadSession>> open(const OnnxRuntime& runtime, const std::filesystem::path& model_path);

  ~OnnxVadSession() override;
  OnnxVadSession(const OnnxVadSession&) = delete;
  OnnxVadSession& operator=(const OnnxVadSession&) = delete;

  Result<float> run(std::span<float, kVadWindowSamples> window, std::span<float, kVadStateSize> state,
                    std::int64_t sample_rate) override;

 private:
  OnnxVadSession(const OnnxRuntime& runtime, ort::Session* session) : runtime_(runtime), session_(session) {}

  const OnnxRuntime& runtime_;
  ort::Session* session_;
};

}  // namespace briva::audio
