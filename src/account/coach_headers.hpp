#pragma once
// The header set of every coach call: the coach request, the contract
// check, the context input and the status polls.
#include <string_view>

#include "net/http_request.hpp"

namespace briva::account {

// X-App-Secret (only when one is configured), Authorization "Bearer …",
// X-Client-Session, then the client headers, in this order. A value that
// cannot be a header value fails the request, which then fails at its send
// like a transport error; nothing is logged.
net::HttpRequest& add_coach_auth_headers(net::HttpRequest& request, std::string_view access_token, std::string_view client_session_id);

}  // namespace briva::account
