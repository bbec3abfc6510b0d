/*
 * Interprets a response that has already been received: finds headers, words statuses and errors,
 * and turns body bytes into UTF-8 text. read_http_response_text joins the main steps:
 * read_body_bytes passes on a broken transfer first, content_type_charset then finds the label,
 * and decode_charset converts. The functions change nothing in the response and share no state
 * beyond a constant table of reason phrases.
 */
#include "net/http_response.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <map>

#include <fmt/format.h>

#include "base/utf8_text.hpp"
#include "platform/charset.hpp"

namespace briva::net {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Lowers just the wanted name and relies on the stored names being lower case already. When a
// header is repeated, the first one to arrive is returned.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const auto wanted = lower(name);
  for (const auto& [key, value] : headers)
    if (key == wanted) return value;
  return std::nullopt;
}

// An empty detail, or one equal to the message, is left out so the text has no dangling colon and
// does not say the same thing twice.
std::string HttpError::text() const { return detail.empty() || detail == message ? message : message + ": " + detail; }

std::string HttpError::chain() const { return detail.empty() || detail == message ? message : message + " \u2192 " + detail; }

std::string status_text(long status) {
  static const std::map<long, std::string_view> kReasons = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"},
      {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {511, "Network Authentication Required"}};
  // A code missing from the table still gives a usable text: 299 becomes "299 <unknown status
  // code>".
  auto it = kReasons.find(status);
  if (it == kReasons.end()) return fmt::format("{} <unknown status code>", status);
  return fmt::format("{} {}", status, it->second);
}

Result<std::string> read_body_bytes(const HttpResponse& response) {
  // Checked first, so an incomplete body is never handed out as a whole one.
  if (response.body_error) return err(*response.body_error);
  return response.body;
}

// Walks the parameters after the media type. For text/html; Charset="ISO-8859-1" the first ';' is
// at 9, the trimmed parameter splits at its '=', the name matches in lower case, the quotes go and
// the result is iso-8859-1.
std::optional<std::string> content_type_charset(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    content_type.remove_prefix(pos + 1);
    // For the last parameter next is npos: substr then takes the rest, and the loop ends after
    // this round.
    const auto next = content_type.find(';');
    auto param = trim_ascii(content_type.substr(0, next));
    const auto eq = param.find('=');
    if (eq != std::string_view::npos && lower(trim_ascii(param.substr(0, eq))) == "charset") {
      auto value = trim_ascii(param.substr(eq + 1));
      // The size test keeps a single quote character from counting as both the opening and the
      // closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // An empty charset value is passed over, and the search goes on with the next parameter.
      if (!value.empty()) return lower(value);
    }
    pos = next;
  }
  return std::nullopt;
}

std::string decode_charset(std::string_view bytes, std::string_view charset) {
  const std::string name = lower(charset);
  // UTF-8 labels skip the platform converter but still go through utf8_lossy, so malformed bytes
  // are replaced here as well. The label is lowered above because callers may pass it in any case.
  if (name == "utf-8" || name == "utf8" || name == "unicode-1-1-utf-8") return utf8_lossy(bytes);
  // An unknown label reads as UTF-8.
  auto converted = platform::convert_to_utf8(bytes, name);
  return converted ? std::move(*converted) : utf8_lossy(bytes);
}

Result<std::string> read_http_response_text(const HttpResponse& response) {
  auto bytes = read_body_bytes(response);
  if (!bytes) return bytes;
  // A missing Content-Type is read as an empty string, which has no ';' and so no charset; the
  // next line then falls back to UTF-8.
  const auto charset = content_type_charset(response.header("content-type").value_or(""));
  return decode_charset(*bytes, charset.value_or("utf-8"));
}

}  // namespace briva::net
