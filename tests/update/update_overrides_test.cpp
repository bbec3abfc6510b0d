/*
 * Checks which endpoint and public key the updater ends up with when test overrides are offered,
 * and which URLs an update may come from. The first test passes overrides straight to
 * apply_updater_overrides, and the second is a table for check_update_url. The last one sets real
 * environment variables and compares what updater_settings returns for two apps that differ only
 * in their control token.
 */
#include "update/update_overrides.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_shell.hpp"
#include "update/update_run.hpp"

namespace briva::update {
namespace {

// A remote https endpoint, so against it a key override without an endpoint override has to be
// refused.
constexpr const char* kConfigured = "https://updates.brivaneth.example/updates/latest.json";
constexpr const char* kConfiguredKey = "configured-key";

TEST(UpdaterOverrides, OnlyUnderTheSurfaceAndOnlyForPlainHttpToThisMachine) {
  // An empty optional stands for an override that was not given. The two want fields are the
  // values left in the caller's strings after the call.
  struct Case {
    const char* what;
    bool test_control;
    std::optional<std::string> endpoint;
    std::optional<std::string> key;
    std::string want_endpoint;
    std::string want_key;
  };
  const std::string local = "http://127.0.0.1:41234/updates/latest.json";
  const Case cases[] = {
      {"surface off: both ignored", false, local, "test-key", kConfigured, kConfiguredKey},
      {"loopback http endpoint and key", true, local, "test-key", local, "test-key"},
      {"localhost and ::1 count", true, "http://LOCALHOST:9/m.json", "k", "http://LOCALHOST:9/m.json", "k"},
      {"ipv6 loopback", true, "http://[::1]:9/m.json", "k", "http://[::1]:9/m.json", "k"},
      {"https is not a test server", true, "https://127.0.0.1:9/m.json", "k", kConfigured, kConfiguredKey},
      {"another host over http", true, "http://10.0.0.5/m.json", "k", kConfigured, kConfiguredKey},
      {"a name that only starts like loopback", true, "http://127.0.0.1.example.com/m.json", "k", kConfigured, kConfiguredKey},
      {"user info before another host", true, "http://localhost@example.com/m.json", "k", kConfigured, kConfiguredKey},
      {"not a URL", true, "127.0.0.1:9", "k", kConfigured, kConfiguredKey},
      {"a key alone with a remote endpoint", true, std::nullopt, "k", kConfigured, kConfiguredKey},
      {"the endpoint alone keeps the key", true, local, std::nullopt, local, kConfiguredKey},
  };
  for (const auto& c : cases) {
    // Fresh copies for each case, because the function edits both strings in place.
    std::string endpoint = kConfigured;
    std::string key = kConfiguredKey;
    apply_updater_overrides(endpoint, key, c.test_control, UpdaterOverrides{c.endpoint, c.key});
    EXPECT_EQ(endpoint, c.want_endpoint) << c.what;
    EXPECT_EQ(key, c.want_key) << c.what;
  }

  // A build whose own endpoint is on this machine may take a test key alone.
  std::string endpoint = "http://127.0.0.1:8787/updates/latest.json";
  std::string key;
  apply_updater_overrides(endpoint, key, true, UpdaterOverrides{std::nullopt, "k"});
  EXPECT_EQ(key, "k");
}

TEST(UpdateUrl, PlainHttpOnlyToThisMachineAndTheHostReadAsLibcurlReadsIt) {
  const std::pair<const char*, bool> cases[] = {
      {"https://updates.example/latest.json", true},
      {"http://127.0.0.1:8787/updates/latest.json", true},
      {"http://127.9.9.9/x", true},
      {"http://localhost/x", true},
      {"http://[::1]:9/x", true},
      {"http://127.0.0.1", true},
      {"http://example.com/latest.json", false},
      {"http://127.0.0.1.example.com/latest.json", false},
      {"http://127.0.0.1:80.example.com/latest.json", false},
      {"http://localhost.example.com/x", false},
      {"ftp://127.0.0.1/x", false},
      {"http:///x", false},
  };
  for (const auto& [url, accepted] : cases) EXPECT_EQ(update::check_update_url(url).ok(), accepted) << url;
}

class ScopedEnv {
 public:
  // Keeps the name pointer without copying the text, so the name must outlive the object; the
  // string literals used here do.
  ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnv() { ::unsetenv(name_); }
  // A copy would unset the variable as soon as the first of the two objects died.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

TEST(UpdaterOverrides, UpdaterSettingsTakeTheVariablesOnlyWithAControlToken) {
  testing::TempDir dir;
  shell::Context context;
  context.version = "1.0.0";
  context.plugins["updater"] = {{"endpoints", nlohmann::json::array({kConfigured})}, {"pubkey", ""}};
  // The blanks around the address are deliberate: the settings below are expected to hold it
  // trimmed.
  ScopedEnv endpoint("BRIVA_ASSISTANT_UPDATE_ENDPOINT", " http://127.0.0.1:41234/updates/latest.json ");
  ScopedEnv key("BRIVA_ASSISTANT_UPDATE_PUBKEY", "test-key");

  auto plain = testing::make_test_app(dir.path(), {}, context);
  auto refused = updater_settings(*plain.app);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "no update public key configured") << "the build has no key and the variables do not count";

  shell::ShellOptions options;
  // The token is the only difference from the app above, so the changed result can come from
  // nothing else.
  options.test_control_token = std::string(48, 'f');
  auto controlled = testing::make_test_app(dir.path(), {}, context, options);
  auto settings = updater_settings(*controlled.app);
  ASSERT_TRUE(settings.ok()) << settings.error();
  EXPECT_EQ(settings->endpoint, "http://127.0.0.1:41234/updates/latest.json");
  EXPECT_EQ(settings->public_key, "test-key");
}

}  // namespace
}  // namespace briva::update
