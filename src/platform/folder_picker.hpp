#pragma once
// The desktop's dialog for choosing a folder.
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace briva::platform {

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Blocks until the user closes the dialog: the chosen folder as UTF-8
  // text, none when the dialog was cancelled, or an error text.
  virtual Result<std::optional<std::string>> pick(const std::optional<std::filesystem::path>& initial) = 0;
};

}  // namespace briva::platform
