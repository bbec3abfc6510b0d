#pragma once
// Opens URLs and files with the desktop's default application through
// xdg-open (or another program, for tests).
#include <functional>
#include <string>

#include "platform/services.hpp"

namespace briva::platform {

class OpenerXdg final : public Opener {
 public:
  // `program` is looked up in $PATH when it has no slash. When `override`
  // is set it receives every accepted text and nothing is started.
  explicit OpenerXdg(std::string program = "xdg-open", std::function<void(const std::string&)> override = {});

  Status open(const std::string& url_or_path) override;

 private:
  std::string program_;
  std::function<void(const std::string&)> override_;
};

}  // namespace briva::platform
