// The application's registry and the signed-in account's journals.
#include <gtest/gtest.h>

#include "account/auth_runtime.hpp"
#include "account/backend_config.hpp"
#include "base/base64.hpp"
#include "history/app_recovery_registry.hpp"
#include "history/recovery_key.hpp"
#include "journal_test_support.hpp"
#include "support/test_shell.hpp"

namespace briva::testing {
namespace {

// Follows one application from signed out to signed in and checks when a meeting's recovery
// journal can be opened. The account runtime is registered with the application, and the test then
// swaps its cached token bundle: none, one without an id_token, one with bad claims, and a valid
// one. The journal's identity, its folder and its stored key are all derived from the account
// named by the valid token. The fixed clock value is shared by the runtime and the token expiry
// times.
constexpr std::uint64_t kNow = 1'700'000'000;
constexpr const char* kMeeting = "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c";

// Has the three dot-separated parts of a JWT, but just the middle one holds real data: the claims
// as unpadded base64url JSON.
std::string id_token(const nlohmann::json& payload) { return "h." + encode_base64url_no_pad(payload.dump()) + ".s"; }

nlohmann::json claims(const std::string& sub) {
  // The issuer is the realm part of the oidc_base set below. The expiry lies 100 seconds after the
  // fixed clock, so the token is still valid.
  return {{"iss", "http://127.0.0.1:4567/realms/brivaneth"}, {"aud", account::kOAuthClientId}, {"sub", sub}, {"exp", kNow + 100}};
}

TEST(SignedInRecoveryJournal, BelongsToTheSessionsAccount) {
  TempDir dir;
  auto test = make_test_app(dir.path(), {});
  auto store = std::make_shared<MemoryCredentialStore>();
  account::AuthDeps deps;
  deps.credentials = store;
  deps.oidc_base = "http://127.0.0.1:4567/realms/brivaneth/protocol/openid-connect";
  // A fixed clock keeps the bundles' expiry at kNow + 10 ahead of the current time, however long
  // the test runs.
  deps.unix_now = [] { return kNow; };
  auto runtime = std::make_shared<account::AuthRuntime>(std::move(deps));
  // The runtime has to be managed by the application first, because the open call receives the
  // application and no runtime.
  test.app->manage(runtime);
  auto& app = *test.app;

  const auto signed_out = history::open_journal_for_signed_in_user(app, kMeeting);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "recovery session unavailable");

  runtime->set_cached_bundle(account::TokenBundle{"at-1", "rt", kNow + 10, std::nullopt});
  // A bundle without an id_token cannot name the account, so it gives the same error as being
  // signed out.
  EXPECT_EQ(history::open_journal_for_signed_in_user(app, kMeeting).error(), "recovery session unavailable");

  // Other failures of the identity are passed on as they are.
  runtime->set_cached_bundle(account::TokenBundle{"at-1", "rt", kNow + 10, id_token(nlohmann::json{{"sub", "x"}})});
  // This token has a subject but no issuer, and the specific error reaches the caller unchanged.
  EXPECT_EQ(history::open_journal_for_signed_in_user(app, kMeeting).error(), "id_token iss mismatch");

  runtime->set_cached_bundle(account::TokenBundle{"at-1", "rt", kNow + 10, id_token(claims("user-1"))});
  auto opened = history::open_journal_for_signed_in_user(app, kMeeting);
  ASSERT_TRUE(opened) << opened.error();
  // The folder uses a hash of the subject, so the account name does not appear in the path.
  EXPECT_EQ((*opened)->identity(), history::recovery_owner_hash("user-1") + "/" + kMeeting);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "meeting-recovery-v1" / history::recovery_owner_hash("user-1") /
                                      (std::string(kMeeting) + ".journal")));
  // The key went to the account runtime's credential store.
  EXPECT_TRUE(store->get("briva-assistant-meeting-recovery", history::recovery_owner_hash("user-1")));

  auto registry = history::recovery_registry(app);
  EXPECT_EQ(registry.get(), history::recovery_registry(app).get());
  // The count is 1 because the three refused attempts left no journal in the shared registry.
  EXPECT_EQ(registry->open_journals().size(), 1u);
}

}  // namespace
}  // namespace briva::testing
