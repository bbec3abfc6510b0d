/*
 * Relays requests from the home window to the account portal, limited to a fixed table of methods
 * and paths. sp_api_request upper-cases the method, looks up the pair, and only then fetches a
 * token, sends the request and reads the reply. The UTF-8 helpers and the case table exist for
 * upper_case_method. sp_api_base_url and read_sp_api_response also serve portal_avatar.cpp, so a
 * change to either reaches the picture and catalogue requests.
 */
#include "account/portal_proxy.hpp"

#include <array>
#include <locale>

#include <fmt/format.h>

#include "account/access_token.hpp"
#include "account/commands.hpp"
#include "account/proxy_answers.hpp"
#include "base/env.hpp"
#include "base/utf8_text.hpp"
#include "config/deployment_settings.hpp"

namespace briva::account {

namespace {

// Paths match whole, so "/api/v1/users/me?x=1" or a trailing slash is not found. A row with a
// method other than GET, PUT or POST also needs a branch in sp_api_request, which would otherwise
// send it as GET.
constexpr std::array<PortalEndpoint, 6> kPortalEndpoints = {{
    {"GET", "/api/v1/users/me", false},
    {"PUT", "/api/v1/users/me", false},
    {"POST", "/api/v1/auth/send-verification", false},
    {"GET", "/api/v1/users/me/analytics-consent", false},
    {"POST", "/api/v1/users/me/analytics-events", false},
    {"GET", "/api/v1/orgs/me", false},
}};

// The scalar value at `at` of valid UTF-8 and its length.
std::pair<char32_t, std::size_t> decode_scalar(std::string_view text, std::size_t at) {
  // `at` must stand on the first byte of a character; nothing here checks that or the end of the
  // text.
  const auto b = static_cast<unsigned char>(text[at]);
  const std::size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  if (length == 1) return {b, 1};
  // For D0 AF the mask is 0xFF >> 3 = 0x1F, which leaves 0x10; shifted by 6 and joined with 0x2F
  // that makes U+042F.
  char32_t value = b & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {value, length};
}

// The reverse of decode_scalar: U+042F becomes 0xC0 | 0x10 and 0x80 | 0x2F, again D0 AF.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

const std::ctype<wchar_t>* unicode_case_table() {
  // Looked up once per process. A null result is remembered too, so a system without the locale is
  // not asked again.
  static const std::ctype<wchar_t>* table = []() -> const std::ctype<wchar_t>* {
    try {
      // Static because the facet belongs to the locale: the returned pointer must stay valid for
      // the rest of the process.
      static const std::locale utf8("C.UTF-8");
      return &std::use_facet<std::ctype<wchar_t>>(utf8);
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return table;
}

}  // namespace

std::string resolve_sp_api_base_url(const std::optional<std::string>& configured, std::string_view compiled_default) {
  std::string base(compiled_default);
  // A value that is blank or not valid UTF-8 counts as unset. The trailing slashes go because the
  // callers append paths that begin with one.
  if (configured && is_valid_utf8(*configured) && !trim_white_space(*configured).empty()) base = *configured;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string sp_api_base_url() { return resolve_sp_api_base_url(env::get("BRIVA_SP_API_BASE"), config::kAccountPortalOrigin); }

std::string upper_case_method(std::string_view method) {
  std::string out;
  out.reserve(method.size());
  const auto* table = unicode_case_table();
  if (!is_valid_utf8(method) || !table) {
    // Without valid UTF-8 or a case table only a-z change and every other byte is kept, which is
    // enough for the methods in the table.
    for (char c : method) out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
  }
  for (std::size_t at = 0; at < method.size();) {
    auto [c, length] = decode_scalar(method, at);
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    else if (c >= 0x80) c = static_cast<char32_t>(table->toupper(static_cast<wchar_t>(c)));
    // Re-encoded rather than replaced in place, since a capital may differ in length: U+017F takes
    // two bytes, its capital "S" one.
    append_utf8(out, c);
    at += length;
  }
  return out;
}

std::optional<PortalEndpoint> find_portal_endpoint(std::string_view method, std::string_view path) {
  for (const auto& endpoint : kPortalEndpoints)
    if (endpoint.method == method && endpoint.path == path) return endpoint;
  return std::nullopt;
}

Result<shell::Json> read_sp_api_response(const net::HttpResponse& response) {
  // The status comes first, so the body of a failed reply is never returned as an answer.
  if (!response.success()) return err(http_status_failure(response));
  return read_json_answer(response);
}

shell::Task<records::JsonResult> sp_api_request(records::CommandContext ctx, std::string method, std::string path, shell::Json body,
                                                 std::optional<std::string> idempotency_key) {
  if (ctx.window_label != "home") co_return err("unauthorized: home window only");
  const auto upper = upper_case_method(method);
  // Looked up before the token is fetched, so a refused path costs no token request.
  const auto endpoint = find_portal_endpoint(upper, path);
  if (!endpoint) co_return err(fmt::format("path not allowed: {} {}", upper, path));
  if (idempotency_key && !endpoint->accepts_idempotency_key) co_return err("Idempotency-Key is not allowed for this endpoint");

  auto& app = *ctx.app;
  auto token = co_await ensure_access_token(app);
  if (!token) co_return err(token_error_message(token.failure()));

  // Get is right for whatever passes both tests below, because the table admits only GET, PUT and
  // POST.
  net::HttpMethod verb = net::HttpMethod::Get;
  if (upper == "PUT") verb = net::HttpMethod::Put;
  else if (upper == "POST") verb = net::HttpMethod::Post;
  auto request = net::http_request(verb, sp_api_base_url() + path);
  request.with_bearer_auth(token.value());
  if (idempotency_key) request.with_header_value("Idempotency-Key", *idempotency_key);
  // A null body sends none at all, while an empty object is still sent as JSON.
  if (!body.is_null()) request.set_json_request_body(body);
  auto http = auth_runtime(app)->deps.http;
  auto sent = co_await http->send(std::move(request));
  if (!sent) co_return err(network_failure(sent.failure()));
  co_return read_sp_api_response(sent.value());
}

}  // namespace briva::account
