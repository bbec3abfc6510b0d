#pragma once
// Test runs point the updater at a manifest server of their own. Only while
// the test control surface is on may BRIVA_ASSISTANT_UPDATE_ENDPOINT and
// BRIVA_ASSISTANT_UPDATE_PUBKEY replace the configured endpoint and key, and
// only for a plain http endpoint on this machine: a test key never vouches
// for a package from another host.
#include <optional>
#include <string>

#include "update/updater.hpp"

namespace briva::update {

struct UpdaterOverrides {
  std::optional<std::string> endpoint;
  std::optional<std::string> public_key;
};

// The two variables as set now (empty or blank values count as unset).
UpdaterOverrides updater_overrides_from_env();

// http (not https) with a host of this machine: 127.0.0.0/8, ::1, localhost.
bool is_loopback_http_url(const std::string& url);

// Without the surface nothing changes. With it, an endpoint override that is
// a loopback http URL replaces the endpoint; a key override replaces the key
// when the endpoint then in use is a loopback http URL.
void apply_updater_overrides(std::string& endpoint, std::string& public_key, bool test_control, const UpdaterOverrides& overrides);

}  // namespace briva::update
