#pragma once
// A private X server (Xvfb) for tests that need a real desktop. The display
// number is chosen by the server itself (-displayfd), so parallel tests
// never collide.
#include <string>
#include <sys/types.h>

namespace briva::testing {

class XvfbServer {
 public:
  // "1920x1080x24": width, height and depth of screen 0.
  explicit XvfbServer(const std::string& screen = "1920x1080x24");
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"
  const std::string& failure() const { return failure_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string failure_;
};

}  // namespace briva::testing
