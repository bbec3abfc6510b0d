/*
 * Turns transport errors, HTTP failures and response bodies into the prefixed error texts or JSON
 * values that proxy commands return; read_json_answer settles the empty cases and leaves the rest
 * to parse_json_text.
 */
#include "account/proxy_answers.hpp"

#include <fmt/format.h>

#include "base/json_shape.hpp"
#include "base/utf8_text.hpp"

namespace briva::account {

std::string network_failure(const net::HttpError& error) { return "network: " + error.text(); }

std::string http_status_failure(const net::HttpResponse& response) {
  const std::string body = response.body_error ? std::string() : response.body;
  // Decoding comes before the cut, so the limit counts whole scalar values and never splits one.
  return fmt::format("HTTP {}: {}", response.status, first_scalars(utf8_lossy(body), kErrorBodyExcerptChars));
}

Result<shell::Json> parse_json_text(const std::string& text) {
  // The answer is copied on to the page: a deep one would overflow the stack.
  if (!json_depth_within(text)) return err("parse JSON: nested too deeply");
  try {
    return shell::Json::parse(text);
  } catch (const shell::Json::exception& e) {
    return err(std::string("parse JSON: ") + e.what());
  }
}

Result<shell::Json> read_json_answer(const net::HttpResponse& response) {
  if (response.status == 204) return shell::Json(nullptr);
  auto bytes = net::read_body_bytes(response);
  if (!bytes) return err("read body: " + bytes.error());
  // Settled here because parse_json_text would reject an empty text; a body that broke off has
  // already failed above.
  if (bytes->empty()) return shell::Json(nullptr);
  return parse_json_text(*bytes);
}

}  // namespace briva::account
