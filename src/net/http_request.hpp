#pragma once
// A request under construction. Every step checks what it adds; the first
// problem puts the request into its error state, later steps then do
// nothing, and sending fails with that error without touching the network.
// Sensitive header values (bearer tokens, the application secret) never
// appear in error texts or in describe().
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace briva::net {

enum class HttpMethod { Get, Post, Put, Patch, Delete };
std::string_view method_name(HttpMethod method);

struct HttpHeader {
  std::string name;
  std::string value;
  bool sensitive = false;
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body.
struct MultipartPart {
  std::string field_name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> mime_type;

  MultipartPart& with_file_name(std::string name);
  MultipartPart& with_mime_type(std::string type);
};

struct MultipartForm {
  std::vector<MultipartPart> parts;
};

// A part holding the bytes; the caller names the file and its type.
MultipartPart new_multipart_file_part(std::string bytes);
MultipartForm push_multipart_part(MultipartForm form, std::string field_name, MultipartPart part);

// A name as it may stand inside the quotes of Content-Disposition: '"',
// '\', CR and LF percent-encoded, NUL dropped, everything else kept.
std::string escape_disposition_name(std::string_view name);

// application/x-www-form-urlencoded: ALPHA, DIGIT and "*-._" kept, space as
// "+", every other byte as "%XX".
std::string form_urlencode(std::string_view text);
std::string form_urlencode_pairs(const QueryPairs& pairs);

class HttpRequest {
 public:
  HttpRequest(HttpMethod method, std::string_view url);

  // Appends a header; an invalid name or value is an error.
  HttpRequest& with_static_header(std::string_view name, std::string_view value);
  HttpRequest& with_header_value(std::string_view name, std::string value);
  // Like with_header_value, with the value kept out of every text.
  HttpRequest& with_sensitive_header(std::string_view name, std::string value);
  // Authorization: Bearer <token>, sensitive.
  HttpRequest& with_bearer_auth(std::string_view token);
  // The pairs, form-urlencoded, appended to the URL's query.
  HttpRequest& with_query_pairs(const QueryPairs& pairs);
  // Compact JSON; Content-Type "application/json" unless one is set.
  HttpRequest& set_json_request_body(const nlohmann::json& value);
  HttpRequest& set_json_request_body(const nlohmann::ordered_json& value);
  // The pairs form-urlencoded in order, Content-Type
  // "application/x-www-form-urlencoded".
  HttpRequest& with_form_body(const QueryPairs& pairs);
  HttpRequest& with_body(std::string bytes);
  HttpRequest& with_multipart(MultipartForm form);
  // The total time of this request, replacing the client's default.
  HttpRequest& with_timeout(std::chrono::milliseconds limit);
  // Ends the exchange once the response head has arrived; the body is not read.
  HttpRequest& stop_after_head();
  // Sends on a new connection. A request sent on a pooled connection that
  // closes before answering is sent again by the transport on its own; a
  // request that must go out at most once asks for a new connection (POST
  // and PATCH always do, see http_client.hpp).
  HttpRequest& on_fresh_connection();

  // Reads at most `max_bytes` of the response body, in place of the
  // client's default limit: a Content-Length above it ends the exchange at
  // the head, a body that grows past it ends it there; the response then
  // reports body_limit_exceeded and a body error saying so.
  HttpRequest& with_body_limit(std::size_t max_bytes);

  HttpMethod method() const { return method_; }
  const std::string& url() const { return url_; }
  const std::vector<HttpHeader>& headers() const { return headers_; }
  const std::optional<std::string>& body() const { return body_; }
  const std::optional<MultipartForm>& multipart() const { return multipart_; }
  std::optional<std::chrono::milliseconds> timeout() const { return timeout_; }
  bool head_only() const { return head_only_; }
  // Asked for, or a method whose second copy could act twice (POST, PATCH).
  bool fresh_connection() const { return fresh_connection_ || method_ == HttpMethod::Post || method_ == HttpMethod::Patch; }
  std::optional<std::size_t> body_limit() const { return body_limit_; }
  // Set when a builder step failed.
  const std::optional<std::string>& error() const { return error_; }
  bool has_header(std::string_view name) const;

  // "POST http://… [name: value, Authorization: <sensitive>]" for logs.
  std::string describe() const;

 private:
  HttpRequest& add_header(std::string_view name, std::string value, bool sensitive);
  void fail(std::string text);

  HttpMethod method_;
  std::string url_;
  std::vector<HttpHeader> headers_;
  std::optional<std::string> body_;
  std::optional<MultipartForm> multipart_;
  std::optional<std::chrono::milliseconds> timeout_;
  bool head_only_ = false;
  bool fresh_connection_ = false;
  std::optional<std::size_t> body_limit_;
  std::optional<std::string> error_;
};

HttpRequest http_request(HttpMethod method, std::string_view url);

bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

}  // namespace briva::net
