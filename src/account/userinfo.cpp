/*
 * Asks the userinfo endpoint who an access token belongs to and turns each failure into a
 * UserinfoFailure whose transient flag tells the caller whether the token may still be good. The
 * status is judged before the body is parsed, so an error page is reported as text.
 */
#include "account/userinfo.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_shape.hpp"
#include "base/utf8_text.hpp"

namespace briva::account {

// Both parameters are taken by value because the coroutine still needs them after co_await, when a
// caller's reference could be gone.
shell::Task<Outcome<AuthUser, UserinfoFailure>> fetch_userinfo(std::shared_ptr<AuthRuntime> runtime, std::string access_token) {
  auto request = net::http_request(net::HttpMethod::Get, runtime->deps.oidc_base + "/userinfo");
  request.with_bearer_auth(access_token);
  auto sent = co_await runtime->deps.http->send(std::move(request));
  if (!sent) co_return UserinfoFailure{"userinfo request: " + sent.failure().text(), sent.failure().kind != net::HttpError::Kind::Builder};
  auto body = net::read_body_bytes(sent.value());
  if (!body) co_return UserinfoFailure{"userinfo body: " + body.error(), true};
  const auto text = utf8_lossy(*body);
  const long status = sent->status;
  if (!sent->success()) {
    // So 429 and 503 leave the token in doubt, while 401 and 404 are final.
    const bool transient = status == 408 || status == 429 || status >= 500;
    co_return UserinfoFailure{fmt::format("userinfo {}: {}", net::status_text(status), text), transient};
  }
  if (!json_depth_within(text)) co_return UserinfoFailure{"userinfo parse: nested too deeply", false};
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    co_return UserinfoFailure{std::string("userinfo parse: ") + e.what(), false};
  }
  auto user = auth_user_from_json(json);
  if (!user) co_return UserinfoFailure{"userinfo parse: " + user.error(), false};
  co_return std::move(user.value());
}

}  // namespace briva::account
