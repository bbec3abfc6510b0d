#pragma once
// The account portal (profile, e-mail verification, analytics consent and
// events, organisation, avatar and catalogues) is reached only through these
// routines. It is not the backend: it is served from the maker's web-site
// origin, and only the user's bearer token goes to it (no application
// secret, no client headers).
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/http_response.hpp"
#include "platform/shell/app.hpp"

namespace briva::account {

// BRIVA_SP_API_BASE exactly as set (not trimmed) when it holds anything but
// white space, else the build's portal origin; trailing "/" removed. Read
// anew on every call.
std::string sp_api_base_url();
std::string resolve_sp_api_base_url(const std::optional<std::string>& configured, std::string_view compiled_default);

// Upper-cased with the Unicode simple case mapping ("get" -> "GET").
std::string upper_case_method(std::string_view method);

struct PortalEndpoint {
  std::string_view method;
  std::string_view path;
  bool accepts_idempotency_key = false;
};

// The allow-list entry of (upper-cased method, path), compared byte for byte.
std::optional<PortalEndpoint> find_portal_endpoint(std::string_view method, std::string_view path);

// Status outside 2xx: "HTTP {}: {}"; 204 or an empty body: null; else the
// body parsed ("read body: ", "parse JSON: ").
Result<shell::Json> read_sp_api_response(const net::HttpResponse& response);

}  // namespace briva::account
