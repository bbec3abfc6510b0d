/*
 * Finds a usable ONNX Runtime library, reads its function table by position and creates the
 * environment and CPU memory description that sessions use. A candidate that does not open, lacks
 * the entry symbol or refuses the interface version is passed over for the next one, while a
 * failure after that ends the load with an error. The finished object is handed out as a raw
 * pointer and is not deleted. shared() keeps one such object behind a mutex for the whole process.
 */
#include "audio/onnx_runtime.hpp"

#include <memory>
#include <mutex>

#include "logging/log.hpp"
#include "platform/shared_library.hpp"

namespace briva::audio {
namespace {

constexpr std::string_view kTarget = "briva_assistant_lib::audio::vad";

// The runtime's own log lines join the program's log.
extern "C" void forward_runtime_log(void* /*param*/, int severity, const char* category, const char* /*log_id*/,
                                    const char* /*code_location*/, const char* message) {
  // Severity 3 and above becomes Error, 2 becomes Warn and lower ones Debug, so a 4 is logged as
  // Error too.
  const log::Level level = severity >= 3 ? log::Level::Error : severity == 2 ? log::Level::Warn : log::Level::Debug;
  // The pointers come from C code, and building a std::string from null is undefined, so null is
  // turned into empty text.
  log::emit(level, kTarget, std::string("onnx runtime: ") + (message != nullptr ? message : ""),
            {{"category", category != nullptr ? category : ""}});
}

template <class Fn>
Fn entry(const void* table, std::size_t index) {
  using AnyFn = void (*)();
  // The table is read as a plain array of function pointers, so slot 9 is the tenth pointer.
  // Nothing checks that Fn fits the index: a wrong pairing compiles and then calls some other
  // function with the wrong arguments.
  return reinterpret_cast<Fn>(static_cast<const AnyFn*>(table)[index]);
}

// Fills every field of OnnxApi. A new entry needs a field there, a slot and a line here; if the
// line is left out, the field stays null and calling it crashes.
OnnxApi read_table(const void* table) {
  namespace s = ort::slot;
  OnnxApi api;
  api.get_error_message = entry<ort::GetErrorMessageFn>(table, s::kGetErrorMessage);
  api.create_env_with_custom_logger = entry<ort::CreateEnvWithCustomLoggerFn>(table, s::kCreateEnvWithCustomLogger);
  api.create_session = entry<ort::CreateSessionFn>(table, s::kCreateSession);
  api.run = entry<ort::RunFn>(table, s::kRun);
  api.session_get_input_count = entry<ort::SessionGetCountFn>(table, s::kSessionGetInputCount);
  api.create_session_options = entry<ort::CreateSessionOptionsFn>(table, s::kCreateSessionOptions);
  api.set_intra_op_num_threads = entry<ort::SetThreadCountFn>(table, s::kSetIntraOpNumThreads);
  api.set_inter_op_num_threads = entry<ort::SetThreadCountFn>(table, s::kSetInterOpNumThreads);
  api.add_session_config_entry = entry<ort::AddSessionConfigEntryFn>(table, s::kAddSessionConfigEntry);
  api.create_tensor_with_data = entry<ort::CreateTensorWithDataFn>(table, s::kCreateTensorWithDataAsOrtValue);
  api.get_tensor_mutable_data = entry<ort::GetTensorMutableDataFn>(table, s::kGetTensorMutableData);
  api.get_tensor_element_type = entry<ort::GetTensorElementTypeFn>(table, s::kGetTensorElementType);
  api.get_tensor_shape_element_count = entry<ort::GetTensorShapeElementCountFn>(table, s::kGetTensorShapeElementCount);
  api.get_tensor_type_and_shape = entry<ort::GetTensorTypeAndShapeFn>(table, s::kGetTensorTypeAndShape);
  api.create_cpu_memory_info = entry<ort::CreateCpuMemoryInfoFn>(table, s::kCreateCpuMemoryInfo);
  api.release_status = entry<ort::ReleaseStatusFn>(table, s::kReleaseStatus);
  api.release_memory_info = entry<ort::ReleaseMemoryInfoFn>(table, s::kReleaseMemoryInfo);
  api.release_session = entry<ort::ReleaseSessionFn>(table, s::kReleaseSession);
  api.release_value = entry<ort::ReleaseValueFn>(table, s::kReleaseValue);
  api.release_tensor_info = entry<ort::ReleaseTensorInfoFn>(table, s::kReleaseTensorTypeAndShapeInfo);
  api.release_session_options = entry<ort::ReleaseSessionOptionsFn>(table, s::kReleaseSessionOptions);
  return api;
}

}  // namespace

std::string OnnxRuntime::take_error(ort::Status* status) const {
  if (status == nullptr) return {};
  const char* message = api_.get_error_message(status);
  // The message belongs to the status, so it is copied before the status is released.
  std::string text = message != nullptr ? message : "unknown ONNX Runtime error";
  api_.release_status(status);
  return text;
}

Result<const OnnxRuntime*> OnnxRuntime::load(const std::vector<std::string>& candidates) {
  // Collects one reason per rejected candidate, joined by "; ". It is used only when none of them
  // works.
  std::string reasons;
  for (const auto& candidate : candidates) {
    // Owns the library until release() below, so a candidate rejected by a later check is let go
    // when the loop continues.
    auto library = platform::open_shared_library(candidate);
    if (!library) {
      reasons += (reasons.empty() ? "" : "; ") + library.error();
      continue;
    }
    auto get_api_base = reinterpret_cast<ort::GetApiBaseFn>((*library)->symbol(ort::kApiBaseSymbol));
    if (get_api_base == nullptr) {
      reasons += (reasons.empty() ? "" : "; ") + candidate + ": no " + ort::kApiBaseSymbol;
      continue;
    }
    const ort::ApiBase* base = get_api_base();
    // The runtime answers null for an interface version it does not support.
    const void* table = base != nullptr ? base->get_api(ort::kApiVersion) : nullptr;
    if (table == nullptr) {
      reasons += (reasons.empty() ? "" : "; ") + candidate + ": interface version " + std::to_string(ort::kApiVersion) +
                 " not supported";
      continue;
    }

    std::unique_ptr<OnnxRuntime> runtime(new OnnxRuntime());
    // Must be filled before the calls below, as take_error also goes through api_.
    runtime->api_ = read_table(table);
    runtime->version_ = base->get_version_string != nullptr ? base->get_version_string() : "";
    runtime->library_path_ = candidate;
    const OnnxApi& api = runtime->api_;
    if (auto* status = api.create_env_with_custom_logger(&forward_runtime_log, nullptr, ort::kLoggingWarning,
                                                         "briva-vad", &runtime->env_)) {
      return err("environment: " + runtime->take_error(status));
    }
    if (auto* status = api.create_cpu_memory_info(ort::kArenaAllocator, ort::kMemTypeDefault, &runtime->cpu_memory_)) {
      return err("cpu memory info: " + runtime->take_error(status));
    }
    // Kept loaded for the process: sessions and the environment point into it.
    (void)library->release();
    log::info(kTarget, "onnx runtime loaded", {{"version", runtime->version_}, {"library", candidate}});
    // Gives up ownership to match the promise that the result lives for the process.
    return runtime.release();
  }
  return err(reasons.empty() ? std::string("no ONNX Runtime library candidates") : reasons);
}

Result<const OnnxRuntime*> OnnxRuntime::shared() {
  static std::mutex mutex;
  static const OnnxRuntime* runtime = nullptr;
  // Held during the load as well, so threads that arrive together do not load twice: the second
  // waits and then finds the pointer set.
  std::lock_guard lock(mutex);
  if (runtime != nullptr) return runtime;
  auto loaded = load(platform::onnx_runtime_library_candidates());
  if (!loaded) return loaded;
  // Set only after success, which is what lets a later call try again.
  runtime = *loaded;
  return runtime;
}

}  // namespace briva::audio
