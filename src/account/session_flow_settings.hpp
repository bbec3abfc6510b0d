#pragma once
// Where the browser sign-in goes and how long sign-in and sign-out wait.
// The app uses the process's settings; a test manages its own record to
// point at its peers and to shorten the waits.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/oauth_loopback_listener.hpp"
#include "platform/shell/app.hpp"

namespace briva::account {

struct SessionFlowSettings {
  // The maker's web site: its "/login" page and "/api/v1/auth/desktop/exchange".
  std::string website_base;
  std::shared_ptr<LoopbackListener> listener;
  std::chrono::milliseconds login_deadline = std::chrono::seconds(120);
  std::chrono::milliseconds warm_up_limit = std::chrono::seconds(10);
  // Sign-out: the pause between rounds of the capture drain and its bound,
  // and the limit of the server revocation.
  std::chrono::milliseconds drain_step = std::chrono::milliseconds(20);
  std::chrono::milliseconds drain_limit = std::chrono::seconds(35);
  std::chrono::milliseconds revoke_limit = std::chrono::seconds(3);
};

// The web site of this build and the process's loopback listener.
SessionFlowSettings default_session_flow_settings();

// The record the app manages when there is one, else the process's.
std::shared_ptr<const SessionFlowSettings> session_flow_settings(shell::App& app);

// "https://" + the build's web-site host, which BRIVA_ASSISTANT_WEBSITE_URL
// replaces at run time with a loopback URL (the local stack); a host
// elsewhere needs a build.
std::string website_base_url();
std::string resolve_website_base_url(const std::optional<std::string>& override_url, std::string_view compiled_host);

}  // namespace briva::account
