#pragma once
// Where the voice-activity model file is found.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace briva::audio {

inline constexpr std::string_view kVadModelFileName = "silero_vad.onnx";
// The same network specialised for 16 kHz with fixed shapes, derived from
// the shipped model at build time and staged beside it.
inline constexpr std::string_view kVadSpecialisedModelFileName = "silero_vad_16k.onnx";

// The SHA-256 (lower-case hex) of the model the build ships.
std::string_view shipped_vad_model_sha256();

struct VadModelSearch {
  std::optional<std::filesystem::path> resource_dir;  // the program's resource folder, when known
  std::optional<std::filesystem::path> current_dir;   // the process's working folder, when known
  // A model found under the working folder is taken only when its content
  // has this digest: that folder is not ours, and the runtime would parse
  // whatever file was put there.
  std::string working_dir_model_sha256 = std::string(shipped_vad_model_sha256());
};

// Candidates in order: <resource dir>/silero_vad.onnx, <resource
// dir>/resources/silero_vad.onnx, <working dir>/resources/silero_vad.onnx.
// Each is logged with whether it exists; the first usable one wins. None:
// a warning and nullopt.
std::optional<std::filesystem::path> find_vad_model_path(const VadModelSearch& search);

// The search in the program's resource folder and the process's working folder.
std::optional<std::filesystem::path> find_vad_model_path();

// Lower-case hex SHA-256 of a file's content; nullopt when it cannot be read.
std::optional<std::string> file_sha256(const std::filesystem::path& path);

}  // namespace briva::audio
