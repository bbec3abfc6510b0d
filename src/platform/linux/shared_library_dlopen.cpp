/*
 * Loads a shared library at run time through dlopen and hands it back as an object that owns the
 * handle. Destroying that object calls dlclose, so pointers obtained from symbol() must not be
 * used after it. A separate function lists where to look for the ONNX Runtime library, in order of
 * preference, for callers to try.
 */
#include <dlfcn.h>

#include "platform/resource_dir.hpp"
#include "platform/shared_library.hpp"

namespace briva::platform {
namespace {

class DlopenLibrary final : public SharedLibrary {
 public:
  DlopenLibrary(void* handle, std::string location) : handle_(handle), location_(std::move(location)) {}
  ~DlopenLibrary() override { ::dlclose(handle_); }
  DlopenLibrary(const DlopenLibrary&) = delete;
  DlopenLibrary& operator=(const DlopenLibrary&) = delete;

  void* symbol(const std::string& name) const override { return ::dlsym(handle_, name.c_str()); }
  const std::string& location() const override { return location_; }

 private:
  void* handle_;
  std::string location_;
};

}  // namespace

Result<std::unique_ptr<SharedLibrary>> open_shared_library(const std::string& path_or_name) {
  // Local binding: the library's symbols must not replace the program's own.
  void* handle = ::dlopen(path_or_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  // dlerror() clears its message once read, so it is called a single time, before another dl call
  // can replace the text.
  if (handle == nullptr) {
    // The loader's text names the file and the reason.
    const char* reason = ::dlerror();
    return err(reason != nullptr ? std::string(reason) : "cannot open " + path_or_name);
  }
  return std::unique_ptr<SharedLibrary>(std::make_unique<DlopenLibrary>(handle, path_or_name));
}

std::vector<std::string> onnx_runtime_library_candidates() {
  constexpr const char* kFileName = "libonnxruntime.so.1";
  std::vector<std::string> candidates;
  if (auto dir = program_resource_dir()) candidates.push_back((*dir / kFileName).string());
  // A name without a slash makes dlopen search the system's library paths, so this entry is the
  // fallback after the program's own folder.
  candidates.emplace_back(kFileName);
  return candidates;
}

}  // namespace briva::platform
