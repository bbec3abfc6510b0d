#pragma once
// The part of the ONNX Runtime C interface this program calls, declared
// with our own types because no package ships the vendor header. The
// runtime hands out one table of function pointers; entries are only ever
// appended across 1.x releases, so the positions below hold for every
// library that answers the requested interface version.
#include <cstddef>
#include <cstdint>

namespace briva::audio::ort {

// Opaque handles of the runtime.
struct Env;
struct Status;
struct SessionOptions;
struct Session;
struct MemoryInfo;
struct Value;
struct RunOptions;
struct TensorInfo;

// The lowest interface version that has every entry used here
// (AddSessionConfigEntry came with version 4).
inline constexpr std::uint32_t kApiVersion = 4;

inline constexpr int kElementFloat = 1;
inline constexpr int kElementInt64 = 7;
inline constexpr int kLoggingWarning = 2;
inline constexpr int kArenaAllocator = 1;
inline constexpr int kMemTypeDefault = 0;

extern "C" {
using GetApiFn = const void* (*)(std::uint32_t version);
using GetVersionStringFn = const char* (*)();
using LoggingFn = void (*)(void* param, int severity, const char* category, const char* log_id,
                           const char* code_location, const char* message);

using GetErrorCodeFn = int (*)(const Status*);
using GetErrorMessageFn = const char* (*)(const Status*);
using CreateEnvWithCustomLoggerFn = Status* (*)(LoggingFn logger, void* param, int level, const char* log_id, Env** out);
using CreateSessionFn = Status* (*)(const Env*, const char* model_path, const SessionOptions*, Session** out);
using RunFn = Status* (*)(Session*, const RunOptions*, const char* const* input_names, const Value* const* inputs,
                          std::size_t input_count, const char* const* output_names, std::size_t output_count,
                          Value** outputs);
using CreateSessionOptionsFn = Status* (*)(SessionOptions** out);
using SetThreadCountFn = Status* (*)(SessionOptions*, int threads);
using SessionGetCountFn = Status* (*)(const Session*, std::size_t* out);
using CreateTensorWithDataFn = Status* (*)(const MemoryInfo*, void* data, std::size_t data_bytes, const std::int64_t* shape,
                                           std::size_t rank, int element_type, Value** out);
using GetTensorMutableDataFn = Status* (*)(Value*, void** out);
using GetTensorElementTypeFn = Status* (*)(const TensorInfo*, int* out);
using GetTensorShapeElementCountFn = Status* (*)(const TensorInfo*, std::size_t* out);
using GetTensorTypeAndShapeFn = Status* (*)(const Value*, TensorInfo** out);
using CreateCpuMemoryInfoFn = Status* (*)(int allocator_type, int mem_type, MemoryInfo** out);
using AddSessionConfigEntryFn = Status* (*)(SessionOptions*, const char* key, const char* value);
using ReleaseStatusFn = void (*)(Status*);
using ReleaseMemoryInfoFn = void (*)(MemoryInfo*);
using ReleaseSessionFn = void (*)(Session*);
using ReleaseValueFn = void (*)(Value*);
using ReleaseTensorInfoFn = void (*)(TensorInfo*);
using ReleaseSessionOptionsFn = void (*)(SessionOptions*);
}

// The entry point the library exports: two function pointers in this order.
struct ApiBase {
  GetApiFn get_api;
  GetVersionStringFn get_version_string;
};
inline constexpr const char* kApiBaseSymbol = "OrtGetApiBase";
extern "C" {
using GetApiBaseFn = const ApiBase* (*)();
}

// Positions in the function table.
namespace slot {
inline constexpr std::size_t kGetErrorCode = 1;
inline constexpr std::size_t kGetErrorMessage = 2;
inline constexpr std::size_t kCreateEnvWithCustomLogger = 4;
inline constexpr std::size_t kCreateSession = 7;
inline constexpr std::size_t kRun = 9;
inline constexpr std::size_t kCreateSessionOptions = 10;
inline constexpr std::size_t kSetIntraOpNumThreads = 24;
inline constexpr std::size_t kSetInterOpNumThreads = 25;
inline constexpr std::size_t kSessionGetInputCount = 30;
inline constexpr std::size_t kCreateTensorWithDataAsOrtValue = 49;
inline constexpr std::size_t kGetTensorMutableData = 51;
inline constexpr std::size_t kGetTensorElementType = 60;
inline constexpr std::size_t kGetTensorShapeElementCount = 64;
inline constexpr std::size_t kGetTensorTypeAndShape = 65;
inline constexpr std::size_t kCreateCpuMemoryInfo = 69;
inline constexpr std::size_t kReleaseStatus = 93;
inline constexpr std::size_t kReleaseMemoryInfo = 94;
inline constexpr std::size_t kReleaseSession = 95;
inline constexpr std::size_t kReleaseValue = 96;
inline constexpr std::size_t kReleaseTensorTypeAndShapeInfo = 99;
inline constexpr std::size_t kReleaseSessionOptions = 100;
inline constexpr std::size_t kAddSessionConfigEntry = 130;
}  // namespace slot

}  // namespace briva::audio::ort
