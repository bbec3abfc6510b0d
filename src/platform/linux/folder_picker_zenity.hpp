#pragma once
// The folder dialog of zenity, started through an argument vector.
#include <string>

#include "platform/folder_picker.hpp"

namespace briva::platform {

class FolderPickerZenity final : public FolderPicker {
 public:
  // `program` is looked up in $PATH when it has no slash.
  explicit FolderPickerZenity(std::string program = "zenity");

  // Exit 1 with nothing written is a cancel. Errors: "folder dialog spawn:
  // {}", "folder dialog failed" (any other ending), "folder dialog utf8
  // decode: {}".
  Result<std::optional<std::string>> pick(const std::optional<std::filesystem::path>& initial) override;

 private:
  std::string program_;
};

}  // namespace briva::platform
