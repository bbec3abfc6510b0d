#pragma once
// The folder the program's read-only resources (the voice-activity model,
// the ONNX Runtime library) ship in.
#include <filesystem>
#include <optional>

namespace briva::platform {

// Beside the executable in a build tree; <prefix>/share/<executable name>
// for an installed program whose executable sits in <prefix>/bin and whose
// share folder exists. nullopt when the executable's path cannot be read.
std::optional<std::filesystem::path> program_resource_dir();

// The rule above for a given executable path.
std::filesystem::path resource_dir_for_executable(const std::filesystem::path& executable);

}  // namespace briva::platform
