/*
 * Assembles a request through chained steps that change the object in place and return it,
 * together with the encoders and validators those steps use. Header steps go through add_header,
 * which validates before it stores, while query and form pairs share one encoder. The JSON and
 * form body steps also look after Content-Type, so the order of calls matters: JSON keeps a type
 * set earlier, the form body replaces it. Nothing is sent here; the finished state is read through
 * the accessors.
 */
#include "net/http_request.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "net/url_parts.hpp"

namespace briva::net {

namespace {

// Compares ASCII letters without regard to case. The casts are needed because std::tolower is
// undefined for negative char values.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string percent(unsigned char c) { return fmt::format("%{:02X}", c); }

}  // namespace

// The switch has no default, so a compiler can warn when a new enumerator is left out; the final
// return covers a value outside the enumeration.
std::string_view method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Patch: return "PATCH";
    case HttpMethod::Delete: return "DELETE";
  }
  return "GET";
}

MultipartPart& MultipartPart::with_file_name(std::string name) {
  file_name = std::move(name);
  return *this;
}

MultipartPart& MultipartPart::with_mime_type(std::string type) {
  mime_type = std::move(type);
  return *this;
}

MultipartPart new_multipart_file_part(std::string bytes) {
  MultipartPart part;
  part.data = std::move(bytes);
  return part;
}

// Works on its own copy of the form and returns it, so the caller must keep the result. A
// field_name already in the part is overwritten.
MultipartForm push_multipart_part(MultipartForm form, std::string field_name, MultipartPart part) {
  part.field_name = std::move(field_name);
  form.parts.push_back(std::move(part));
  return form;
}

// For example a"b becomes a%22b. A percent sign is kept as it is.
std::string escape_disposition_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) continue;
    if (c == '"' || c == '\\' || c == '\r' || c == '\n') out += percent(c);
    else out += ch;
  }
  return out;
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // std::isalnum depends on the locale, and the 0x80 bound keeps it to ASCII. The text "a b&é"
    // in UTF-8 becomes "a+b%26%C3%A9", one escape for each byte.
    if (std::isalnum(c) != 0 && c < 0x80) out += ch;
    else if (c == '*' || c == '-' || c == '.' || c == '_') out += ch;
    else if (c == ' ') out += '+';
    else out += percent(c);
  }
  return out;
}

std::string form_urlencode_pairs(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Each pair adds at least its '=', so out is empty just before the first pair, even when keys
    // and values are empty.
    if (!out.empty()) out += '&';
    out += form_urlencode(key);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (std::isalnum(c) != 0 && c < 0x80) || std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
  });
}

// Rejecting control characters other than tab keeps CR and LF out, which would otherwise end the
// header line and begin another. Bytes from 0x80 up and an empty value are accepted.
bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

// The URL is stored before it is checked, so url() and describe() still show it when the request
// starts in its error state.
HttpRequest::HttpRequest(HttpMethod method, std::string_view url) : method_(method), url_(url) {
  auto parts = parse_url(url);
  if (!parts) {
    fail(fmt::format("invalid URL {:?}", std::string(url)));
    return;
  }
  if (parts->scheme != "http" && parts->scheme != "https") fail(fmt::format("invalid URL {:?}: scheme must be http or https", std::string(url)));
}

// Keeps the first error; a later one would often just follow from it.
void HttpRequest::fail(std::string text) {
  if (!error_) error_ = "builder error: " + std::move(text);
}

HttpRequest& HttpRequest::add_header(std::string_view name, std::string value, bool sensitive) {
  if (error_) return *this;
  // The name is checked before the value, because the error for a bad value prints the name
  // without quoting or escaping.
  if (!is_valid_header_name(name)) {
    fail(fmt::format("invalid header name {:?}", std::string(name)));
    return *this;
  }
  if (!is_valid_header_value(value)) {
    // The value itself stays out of the text: it may be a token.
    fail(fmt::format("invalid value for header {}", name));
    return *this;
  }
  // Appends without looking for an equal name, so adding a header twice stores it twice.
  headers_.push_back(HttpHeader{std::string(name), std::move(value), sensitive});
  return *this;
}

HttpRequest& HttpRequest::with_static_header(std::string_view name, std::string_view value) {
  return add_header(name, std::string(value), false);
}

HttpRequest& HttpRequest::with_header_value(std::string_view name, std::string value) { return add_header(name, std::move(value), false); }

HttpRequest& HttpRequest::with_sensitive_header(std::string_view name, std::string value) {
  return add_header(name, std::move(value), true);
}

HttpRequest& HttpRequest::with_bearer_auth(std::string_view token) {
  return add_header("Authorization", "Bearer " + std::string(token), true);
}

HttpRequest& HttpRequest::with_query_pairs(const QueryPairs& pairs) {
  // Returning on an empty list also avoids leaving a bare '?' on the URL.
  if (error_ || pairs.empty()) return *this;
  // The fragment never goes out; the pairs join the query before it.
  const auto hash = url_.find('#');
  // Without a '#', hash is npos and substr takes the whole URL.
  std::string base = url_.substr(0, hash);
  const std::string fragment = hash == std::string::npos ? std::string() : url_.substr(hash);
  if (base.find('?') == std::string::npos) base += '?';
  else if (base.back() != '?' && base.back() != '&') base += '&';
  url_ = base + form_urlencode_pairs(pairs) + fragment;
  return *this;
}

HttpRequest& HttpRequest::set_json_request_body(const nlohmann::json& value) {
  if (error_) return *this;
  // dump() throws when a string in the value is not valid UTF-8; the exception becomes the
  // request's error and body_ keeps its earlier content.
  try {
    body_ = value.dump();
  } catch (const nlohmann::json::exception& e) {
    fail(std::string("serialise JSON body: ") + e.what());
    return *this;
  }
  if (!has_header("Content-Type")) headers_.push_back(HttpHeader{"Content-Type", "application/json", false});
  return *this;
}

// Same steps as the overload above, but ordered_json writes keys in insertion order where json
// sorts them.
HttpRequest& HttpRequest::set_json_request_body(const nlohmann::ordered_json& value) {
  if (error_) return *this;
  try {
    body_ = value.dump();
  } catch (const nlohmann::ordered_json::exception& e) {
    fail(std::string("serialise JSON body: ") + e.what());
    return *this;
  }
  if (!has_header("Content-Type")) headers_.push_back(HttpHeader{"Content-Type", "application/json", false});
  return *this;
}

HttpRequest& HttpRequest::with_form_body(const QueryPairs& pairs) {
  if (error_) return *this;
  body_ = form_urlencode_pairs(pairs);
  // Removes each Content-Type set so far, in whatever letter case, so that exactly one remains
  // after the push.
  std::erase_if(headers_, [](const HttpHeader& h) { return same_name(h.name, "Content-Type"); });
  headers_.push_back(HttpHeader{"Content-Type", "application/x-www-form-urlencoded", false});
  return *this;
}

// Leaves the headers alone: a caller with raw bytes sets Content-Type itself.
HttpRequest& HttpRequest::with_body(std::string bytes) {
  if (!error_) body_ = std::move(bytes);
  return *this;
}

HttpRequest& HttpRequest::with_multipart(MultipartForm form) {
  if (error_) return *this;
  // All parts are checked before the form is stored, so one bad type rejects the whole form. The
  // type is checked as a header value because it belongs in the part's own header. A body set
  // earlier is not cleared.
  for (const auto& part : form.parts) {
    if (part.mime_type && !is_valid_header_value(*part.mime_type)) {
      fail("invalid multipart content type");
      return *this;
    }
  }
  multipart_ = std::move(form);
  return *this;
}

HttpRequest& HttpRequest::with_timeout(std::chrono::milliseconds limit) {
  if (!error_) timeout_ = limit;
  return *this;
}

// This step, on_fresh_connection and with_body_limit set their option even in the error state;
// they leave error_ untouched.
HttpRequest& HttpRequest::stop_after_head() {
  head_only_ = true;
  return *this;
}

HttpRequest& HttpRequest::on_fresh_connection() {
  fresh_connection_ = true;
  return *this;
}

HttpRequest& HttpRequest::with_body_limit(std::size_t max_bytes) {
  body_limit_ = max_bytes;
  return *this;
}

bool HttpRequest::has_header(std::string_view name) const {
  return std::any_of(headers_.begin(), headers_.end(), [&](const HttpHeader& h) { return same_name(h.name, name); });
}

// Masking follows the sensitive flag of each header, not its name, so a secret must be added
// through one of the sensitive steps. The body is not part of the text.
std::string HttpRequest::describe() const {
  std::string text = fmt::format("{} {} [", method_name(method_), url_);
  for (std::size_t i = 0; i < headers_.size(); ++i) {
    if (i > 0) text += ", ";
    text += headers_[i].name + ": " + (headers_[i].sensitive ? std::string("<sensitive>") : headers_[i].value);
  }
  text += "]";
  return text;
}

HttpRequest http_request(HttpMethod method, std::string_view url) { return HttpRequest(method, url); }

}  // namespace briva::net
