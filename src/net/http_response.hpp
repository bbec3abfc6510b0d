#pragma once
// What a request gives back: a response (whose body may have broken off
// after the head arrived) or a failure to get one.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/outcome.hpp"
#include "base/result.hpp"

namespace briva::net {

struct HttpResponse {
  long status = 0;
  std::string http_version;  // "HTTP/1.1", "HTTP/2" …
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in arrival order
  std::string body;
  // Set when the transfer broke off after the head: the body is incomplete.
  std::optional<std::string> body_error;
  // The body would have passed the request's body limit; body_error says so.
  bool body_limit_exceeded = false;

  bool success() const { return status >= 200 && status <= 299; }
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpError {
  enum class Kind { Builder, Connect, Timeout, Transport, Cancelled };
  Kind kind = Kind::Transport;
  std::string message;  // what failed
  std::string detail;   // the transport's own explanation, may be empty

  bool timed_out() const { return kind == Kind::Timeout; }
  // "message: detail".
  std::string text() const;
  // The message followed by its causes, joined with " → ".
  std::string chain() const;
};

using HttpResult = Outcome<HttpResponse, HttpError>;

// "400 Bad Request": the code and its canonical reason phrase.
std::string status_text(long status);

// The whole body, or the error that cut it short.
Result<std::string> read_body_bytes(const HttpResponse& response);

// The whole body decoded with the charset that Content-Type names (UTF-8
// when none is named or the name is unknown); undecodable sequences become
// U+FFFD.
Result<std::string> read_http_response_text(const HttpResponse& response);

// `bytes` in the named charset as UTF-8, lossily.
std::string decode_charset(std::string_view bytes, std::string_view charset);

// The charset parameter of a Content-Type value, lower-cased, if any.
std::optional<std::string> content_type_charset(std::string_view content_type);

}  // namespace briva::net
