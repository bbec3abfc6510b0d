#pragma once
// The process-wide ONNX Runtime: the library opened at run time, its
// function table and one environment. Made on first use and kept for the
// life of the process (the runtime's own threads and statics do not take
// well to being unloaded).
#include <string>
#include <vector>

#include "audio/onnx_runtime_api.hpp"
#include "base/result.hpp"

namespace briva::audio {

// The entries of the function table this program calls.
struct OnnxApi {
  ort::GetErrorMessageFn get_error_message = nullptr;
  ort::CreateEnvWithCustomLoggerFn create_env_with_custom_logger = nullptr;
  ort::CreateSessionFn create_session = nullptr;
  ort::RunFn run = nullptr;
  ort::SessionGetCountFn session_get_input_count = nullptr;
  ort::CreateSessionOptionsFn create_session_options = nullptr;
  ort::SetThreadCountFn set_intra_op_num_threads = nullptr;
  ort::SetThreadCountFn set_inter_op_num_threads = nullptr;
  ort::AddSessionConfigEntryFn add_session_config_entry = nullptr;
  ort::CreateTensorWithDataFn create_tensor_with_data = nullptr;
  ort::GetTensorMutableDataFn get_tensor_mutable_data = nullptr;
  ort::GetTensorElementTypeFn get_tensor_element_type = nullptr;
  ort::GetTensorShapeElementCountFn get_tensor_shape_element_count = nullptr;
  ort::GetTensorTypeAndShapeFn get_tensor_type_and_shape = nullptr;
  ort::CreateCpuMemoryInfoFn create_cpu_memory_info = nullptr;
  ort::ReleaseStatusFn release_status = nullptr;
  ort::ReleaseMemoryInfoFn release_memory_info = nullptr;
  ort::ReleaseSessionFn release_session = nullptr;
  ort::ReleaseValueFn release_value = nullptr;
  ort::ReleaseTensorInfoFn release_tensor_info = nullptr;
  ort::ReleaseSessionOptionsFn release_session_options = nullptr;
};

class OnnxRuntime {
 public:
  // The shared runtime, loaded from the platform's candidate locations on
  // the first successful call. A failed load is tried again next time.
  static Result<const OnnxRuntime*> shared();
  // Loads a runtime from the first candidate that opens and answers the
  // interface version; the result lives for the process.
  static Result<const OnnxRuntime*> load(const std::vector<std::string>& candidates);

  const OnnxApi& api() const { return api_; }
  const ort::Env* env() const { return env_; }
  // Memory description for tensors over the caller's buffers.
  const ort::MemoryInfo* cpu_memory() const { return cpu_memory_; }
  const std::string& version() const { return version_; }
  const std::string& library_path() const { return library_path_; }

  // The message of a failed call; releases the status.
  std::string take_error(ort::Status* status) const;

 private:
  OnnxRuntime() = default;

  OnnxApi api_;
  ort::Env* env_ = nullptr;
  ort::MemoryInfo* cpu_memory_ = nullptr;
  std::string version_;
  std::string library_path_;
};

}  // namespace briva::audio
