/*
 * Builds the sign-in and sign-out settings from the compiled web host and an optional environment
 * override, and hands out either the app's managed record or one shared by the process.
 */
#include "account/session_flow_settings.hpp"

#include "account/backend_config.hpp"
#include "base/env.hpp"
#include "base/utf8_text.hpp"
#include "config/deployment_settings.hpp"

namespace briva::account {

std::string resolve_website_base_url(const std::optional<std::string>& override_url, std::string_view compiled_host) {
  return loopback_override_or(override_url, "https://" + std::string(compiled_host));
}

std::string website_base_url() {
  auto override_url = env::get("BRIVA_ASSISTANT_WEBSITE_URL");
  // An override that is not valid UTF-8 counts as unset.
  if (override_url && !is_valid_utf8(*override_url)) override_url.reset();
  return resolve_website_base_url(override_url, config::kWebsiteHost);
}

SessionFlowSettings default_session_flow_settings() {
  SessionFlowSettings settings;
  settings.website_base = website_base_url();
  settings.listener = loopback_listener();
  return settings;
}

std::shared_ptr<const SessionFlowSettings> session_flow_settings(shell::App& app) {
  if (auto managed = app.try_state<SessionFlowSettings>()) return managed;
  // Built once, on the first call that finds no managed record; a later change of the environment
  // variable has no effect on it.
  static const auto process_settings = std::make_shared<const SessionFlowSettings>(default_session_flow_settings());
  return process_settings;
}

}  // namespace briva::account
