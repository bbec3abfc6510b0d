#pragma once
// The program's shared HTTP client. Requests built from a method and a URL
// alone carry no header of the program's own.
#include <chrono>
#include <string>

#include "base/result.hpp"

namespace briva::account {

struct ResponseHead {
  long status = 0;
  std::string http_version;  // "HTTP/1.1", "HTTP/2", …
};

enum class HeadFailure { Timeout, Transport };
struct HeadError {
  HeadFailure kind;
  std::string text;
};

// Sends a GET and waits for the response headers only; the body is not read.
// Blocking: run it on the blocking pool.
Result<ResponseHead> get_response_head(const std::string& url, std::chrono::milliseconds limit, HeadFailure* failure = nullptr);

}  // namespace briva::account
