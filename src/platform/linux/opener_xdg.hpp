#pragma once
// Opens URLs and files with the desktop's default application through
// xdg-open (or another program, for tests).
#include <chrono>
#include <functional>
#include <string>

#include "platform/services.hpp"

namespace briva::platform {

class OpenerXdg final : public Opener {
 public:
  // `program` is looked up in $PATH when it has no slash. When `override`
  // is set it receives every accepted text and nothing is started. An
  // opener that fails does so quickly (no browser, no desktop): one still
  // running after `wait` has handed over to the application, which counts
  // as opened.
  explicit OpenerXdg(std::string program = "xdg-open", std::function<void(const std::string&)> override = {},
                     std::chrono::milliseconds wait = std::chrono::seconds(3));

  // Waits up to `wait` for the opener to end; its failure is an error.
  Status open(const std::string& url_or_path) override;

 private:
  std::string program_;
  std::function<void(const std::string&)> override_;
  std::chrono::milliseconds wait_;
};

}  // namespace briva::platform
