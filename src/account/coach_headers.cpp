/*
 * Puts the optional app secret, the bearer token and the session id on the caller's request, then
 * lets apply_client_headers finish it and return the same reference.
 */
#include "account/coach_headers.hpp"

#include <string>

#include "account/backend_config.hpp"
#include "account/client_headers.hpp"

namespace briva::account {

net::HttpRequest& add_coach_auth_headers(net::HttpRequest& request, std::string_view access_token, std::string_view client_session_id) {
  if (auto secret = app_secret()) request.with_sensitive_header("X-App-Secret", *secret);
  request.with_bearer_auth(access_token).with_header_value("X-Client-Session", std::string(client_session_id));
  return apply_client_headers(request);
}

}  // namespace briva::account
