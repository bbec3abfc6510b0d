#pragma once
// Runs the real program as a child with a chosen environment, reading its
// standard output line by line; and a tiny HTTP client for loopback calls.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace briva::test {

class ProgramProcess {
 public:
  ProgramProcess(const std::string& binary, const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
  ~ProgramProcess();  // SIGKILL when still running
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next stdout line that starts with `prefix`, or nullopt on timeout/EOF.
  std::optional<std::string> wait_for_line(const std::string& prefix, std::chrono::milliseconds timeout);
  // The exit status once the child ended within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  std::string output() const { return output_; }
  std::string errors();

 private:
  bool read_some(std::chrono::milliseconds timeout);
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::string buffer_;
  std::string output_;
  std::optional<int> status_;
};

struct HttpReply {
  long status = 0;
  std::string body;
};
// GET or POST to a loopback URL; extra headers as "Name: value".
HttpReply http_request(const std::string& method, const std::string& url, const std::string& body = {},
                       const std::vector<std::string>& headers = {});

}  // namespace briva::test
