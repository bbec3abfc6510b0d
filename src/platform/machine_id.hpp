#pragma once
// The installation's machine identifier, as the operating system keeps it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace briva::platform {

// Longest identifier file read; anything larger is not an identifier.
inline constexpr std::size_t kMachineIdMaxBytes = 2048;

// The text of the first candidate file that exists, is at most
// kMachineIdMaxBytes long and holds more than white space before its first
// NUL byte; the text is cut at that NUL and otherwise left as it is.
std::optional<std::string> read_machine_id(const std::vector<std::filesystem::path>& candidates);

// read_machine_id over this system's identifier files.
std::optional<std::string> machine_id();

}  // namespace briva::platform
