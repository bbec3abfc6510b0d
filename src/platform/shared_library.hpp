#pragma once
// Libraries opened while the program runs, for dependencies that ship a
// binary but no header to link against (the ONNX Runtime).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace briva::platform {

class SharedLibrary {
 public:
  virtual ~SharedLibrary() = default;
  // The address of an exported symbol; nullptr when the library does not export it.
  virtual void* symbol(const std::string& name) const = 0;
  // Where the library was opened from, as given to open_shared_library.
  virtual const std::string& location() const = 0;
};

// Opens a library by path, or by bare file name through the system's search.
// The library stays loaded while the returned object lives.
Result<std::unique_ptr<SharedLibrary>> open_shared_library(const std::string& path_or_name);

// Where to look for the ONNX Runtime library, best first: the program's
// resource folder, then the system's own search.
std::vector<std::string> onnx_runtime_library_candidates();

}  // namespace briva::platform
