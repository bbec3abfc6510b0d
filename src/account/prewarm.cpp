#include "account/prewarm.hpp"

#include <boost/asio/post.hpp>

#include "account/http_client.hpp"
#include "config/deployment_settings.hpp"
#include "logging/log.hpp"

namespace briva::account {

void prewarm_auth(shell::App& app) {
  boost::asio::post(app.blocking_executor(), [] {
    constexpr std::string_view kTarget = "briva_assistant_lib::auth";
    const std::string realm(config::kIdentityRealmUrl);
    if (realm.empty()) {
      log::debug(kTarget, "prewarm_auth: no identity realm configured");
      return;
    }
    auto head = get_response_head(realm + "/protocol/openid-connect/userinfo", std::chrono::seconds(10));
    if (head) log::info(kTarget, "prewarm_auth: OK", {{"status", static_cast<std::int64_t>(head->status)}});
    else log::warn(kTarget, "prewarm_auth: request failed (non-fatal)", {{"error", head.error()}});
  });
}

}  // namespace briva::account
