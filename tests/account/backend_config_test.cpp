// Where the backend, the secret and the identity realm come from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "account/backend_config.hpp"
#include "account/commands.hpp"
#include "account/session_flow_settings.hpp"
#include "config/deployment_settings.hpp"

namespace briva::account {
namespace {

// Variables the tests depend on. One that is read by the code under test but absent here would let
// the developer's own environment into the results.
constexpr const char* kVariables[] = {"BRIVA_ASSISTANT_BACKEND_URL", "ZAVREN_BACKEND_URL", "BRIVA_ASSISTANT_APP_SECRET", "ZAVREN_APP_SECRET",
                                      "BRIVA_ASSISTANT_TEST_CONTROL_TOKEN", "BRIVA_ASSISTANT_OIDC_BASE_URL",
                                      "BRIVA_ASSISTANT_WEBSITE_URL"};

// Sets exactly the given variables (others of the list unset) and restores
// the previous environment afterwards.
using Env = std::map<std::string, std::string>;

// The environment belongs to the whole process, so an instance should live just as long as the
// checks that need it. Names passed in must appear in kVariables, since the destructor clears and
// restores no others.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::string>& values) {
    for (const char* name : kVariables) {
      // The value is copied before unsetenv, which may invalidate the pointer. An unset variable
      // gets no entry, which keeps it distinct from one set to an empty string.
      if (const char* old = std::getenv(name)) saved_[name] = old;
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    // Clearing first makes variables that were absent before the test absent again; the saved ones
    // are then put back.
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

TEST(BackendConfig, BaseUrlTakesTheFirstUsableVariableTrimmed) {
  const std::string compiled(config::kDefaultBackendUrl);
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"both unset", {}, compiled},
      {"blank first, padded second with trailing slash",
       {{"BRIVA_ASSISTANT_BACKEND_URL", "  \t "}, {"ZAVREN_BACKEND_URL", "  http://127.0.0.1:9000/ \n"}},
       "http://127.0.0.1:9000/"},
      {"first wins", {{"BRIVA_ASSISTANT_BACKEND_URL", "http://127.0.0.1:1"}, {"ZAVREN_BACKEND_URL", "http://127.0.0.1:2"}}, "http://127.0.0.1:1"},
      {"empty first", {{"BRIVA_ASSISTANT_BACKEND_URL", ""}, {"ZAVREN_BACKEND_URL", "http://127.0.0.1:2"}}, "http://127.0.0.1:2"},
      {"not UTF-8 first", {{"BRIVA_ASSISTANT_BACKEND_URL", "http://\xFF"}, {"ZAVREN_BACKEND_URL", "http://127.0.0.1:2"}}, "http://127.0.0.1:2"},
      {"Unicode blanks", {{"BRIVA_ASSISTANT_BACKEND_URL", "\xC2\xA0http://127.0.0.1:3//\xE3\x80\x80"}}, "http://127.0.0.1:3//"},
      {"all blank", {{"BRIVA_ASSISTANT_BACKEND_URL", " "}, {"ZAVREN_BACKEND_URL", "\t"}}, compiled},
  };
  for (const auto& c : cases) {
    // Destroyed at the end of each round, so one case's variables do not reach the next.
    ScopedEnv env(c.env);
    EXPECT_EQ(backend_base_url(), c.expected) << c.name;
  }
}

TEST(BackendConfig, SecretFallsBackToTheBuildDefault) {
  {
    ScopedEnv env(Env{});
    const std::string compiled(config::kDefaultAppSecret);
    // Holds for builds with and without a default secret: an empty default must come back as no
    // value, not as an empty string.
    EXPECT_EQ(app_secret(), compiled.empty() ? std::nullopt : std::optional<std::string>(compiled));
  }
  {
    // The blank first variable is passed over and the second is trimmed to "s3cret".
    ScopedEnv env(Env{{"BRIVA_ASSISTANT_APP_SECRET", " "}, {"ZAVREN_APP_SECRET", " s3cret "}});
    EXPECT_EQ(app_secret(), std::optional<std::string>("s3cret"));
  }
}

TEST(BackendConfig, DiagnosticsNameTheSourcesNeverTheSecret) {
  {
    // Set to an empty value still counts as the environment's, although the
    // URL itself is the compiled one.
    ScopedEnv env(Env{{"BRIVA_ASSISTANT_BACKEND_URL", ""}, {"BRIVA_ASSISTANT_APP_SECRET", ""}, {"ZAVREN_APP_SECRET", "from-env"}});
    const auto reply = diagnostics_json();
    EXPECT_EQ(reply.dump(),
              shell::Json({{"app_secret_present", true},
                           {"app_secret_source", config::kDefaultAppSecret.empty() ? "missing" : "compile_time"},
                           {"backend_url", std::string(config::kDefaultBackendUrl)},
                           {"backend_url_source", "runtime_env"}})
                  .dump());
    // This value is in the environment for the whole block, so it would show up in the dump if the
    // reply carried the secret itself.
    EXPECT_EQ(reply.dump().find("from-env"), std::string::npos);
  }
  {
    ScopedEnv env(Env{{"ZAVREN_APP_SECRET", "x"}});
    EXPECT_EQ(diagnostics_json()["app_secret_source"], "runtime_env");
    EXPECT_EQ(diagnostics_json()["backend_url_source"], "compile_time");
  }
  // The sources are passed in directly because the build's default cannot be changed at run time.
  // A default of blanks counts as missing, whereas a blank environment value still counts as set.
  EXPECT_EQ(app_secret_source_of(std::nullopt, std::nullopt, "  "), "missing");
  EXPECT_EQ(app_secret_source_of(std::nullopt, std::nullopt, "default"), "compile_time");
  EXPECT_EQ(app_secret_source_of(std::string(" "), std::nullopt, ""), "runtime_env");  // not trimmed
}

TEST(BackendConfig, BackendUrlJoinsWithoutDoubleSlashes) {
  EXPECT_EQ(backend_url("http://127.0.0.1:5//", "/health"), "http://127.0.0.1:5/health");
  EXPECT_EQ(backend_url("http://127.0.0.1:5", "/health"), "http://127.0.0.1:5/health");
}

TEST(BackendConfig, RealmAndWebSiteOverridesAcceptOnlyLoopback) {
  const std::string compiled = "https://realm.invalid/realms/brivaneth/protocol/openid-connect";
  const std::string local = "http://127.0.0.1:4567/realms/brivaneth/protocol/openid-connect";
  struct Case {
    const char* name;
    std::optional<std::string> override_url;
    std::optional<std::string> expected;  // none: the build's value
  };
  const std::vector<Case> cases = {
      {"loopback override", " " + local + " ", local},
      {"localhost override", std::string("http://localhost:1/r"), std::string("http://localhost:1/r")},
      {"remote override refused", std::string("https://example.com/realms/x"), std::nullopt},
      {"loopback-looking host refused", std::string("http://127.0.0.1.example.com/x"), std::nullopt},
      {"IPv6 loopback", std::string("http://[::1]:8/r"), std::string("http://[::1]:8/r")},
      {"user info before the host refused", std::string("http://127.0.0.1@example.com/r"), std::nullopt},
      {"other scheme refused", std::string("ftp://127.0.0.1/r"), std::nullopt},
      {"blank override", std::string("  "), std::nullopt},
      {"no override", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_oidc_base_url(c.override_url, compiled), c.expected.value_or(compiled)) << c.name;
    EXPECT_EQ(resolve_website_base_url(c.override_url, "site.invalid"), c.expected.value_or("https://site.invalid")) << c.name;
  }
}

// ScopedEnv leaves BRIVA_ASSISTANT_TEST_CONTROL_TOKEN unset, so the overrides are shown to work
// without it.
TEST(BackendConfig, RunTimeOverridesHoldWithoutTheTestControlSurface) {
  ScopedEnv env(Env{{"BRIVA_ASSISTANT_OIDC_BASE_URL", "http://127.0.0.1:9/realms/r/protocol/openid-connect"},
                    {"BRIVA_ASSISTANT_WEBSITE_URL", "http://127.0.0.1:9"}});
  EXPECT_EQ(oidc_base_url(), "http://127.0.0.1:9/realms/r/protocol/openid-connect");
  EXPECT_EQ(website_base_url(), "http://127.0.0.1:9");
}

// The issuer is the base without its "/protocol/openid-connect" ending; a base that lacks the
// ending, as in the last check, comes back unchanged. Port and scheme are kept.
TEST(BackendConfig, IssuerKeepsTheConfiguredSchemeAndHost) {
  EXPECT_EQ(identity_issuer("http://127.0.0.1:4567/realms/brivaneth/protocol/openid-connect"), "http://127.0.0.1:4567/realms/brivaneth");
  EXPECT_EQ(identity_issuer("https://id.localhost/realms/brivaneth/protocol/openid-connect"), "https://id.localhost/realms/brivaneth");
  EXPECT_EQ(identity_issuer("http://127.0.0.1/realms/x"), "http://127.0.0.1/realms/x");
}

}  // namespace
}  // namespace briva::account
