#pragma once
// The failure texts and answer reading that every proxy command shares (the
// meetings API, the account deletion, the account portal and the meeting
// attachments): the page recognises failures by these prefixes.
#include <cstddef>
#include <string>

#include "base/result.hpp"
#include "net/http_response.hpp"
#include "platform/shell/app.hpp"

namespace briva::account {

// How much of an error body a failure quotes, in Unicode scalar values.
inline constexpr std::size_t kErrorBodyExcerptChars = 500;

// "network: " + the transport's error.
std::string network_failure(const net::HttpError& error);

// "HTTP {status}: {excerpt}": the first 500 characters of the body, invalid
// UTF-8 replaced by U+FFFD; an unreadable body counts as empty.
std::string http_status_failure(const net::HttpResponse& response);

// A 2xx answer as JSON: 204 or an empty body is null; "read body: " when
// the body broke off, "parse JSON: " when it is not JSON. Key order is kept.
Result<shell::Json> read_json_answer(const net::HttpResponse& response);

// Parses bytes as JSON keeping key order; "parse JSON: " + the parser's
// message on failure (an empty text is a failure too).
Result<shell::Json> parse_json_text(const std::string& text);

}  // namespace briva::account
