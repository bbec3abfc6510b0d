// account_deletion_api_request: the path and key table, the fresh
// re-authentication and its consumption, and the wipe of the local
// meeting data when the backend reports the deletion completed.
#include <gtest/gtest.h>

#include <filesystem>

#include "account/account_deletion.hpp"
#include "account/commands.hpp"
#include "account/fresh_reauthentication.hpp"
#include "history/recovery_key.hpp"
#include "history/recovery_registry.hpp"
#include "proxy_world.hpp"

namespace briva::account {
namespace {

using shell::Json;
using testing::run_task;

// Has 36 characters, inside the accepted 16 to 128; the fixture also passes it to
// open_recovery_journal.
const std::string kKey = "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c";

// The table fixes an exact match of method and path: "get" in small letters and a trailing slash
// are refused. A key may have 16 to 128 characters, with '_' and '-' allowed, so 15 characters,
// 129 characters and a dot are refused.
TEST(AccountDeletionPath, TableOfPathsAndKeys) {
  struct Case {
    std::string method, path;
    std::optional<std::string> key;
    // Empty means that the request is allowed.
    std::string error;
  };
  // Outside the start the presence of a key is what counts: even an empty one is refused.
  const std::string only_start = "Idempotency-Key is required only for deletion start";
  const std::vector<Case> cases = {
      {"GET", "/api/account/deletion/preflight", std::nullopt, ""},
      {"GET", "/api/account/deletion/status", std::nullopt, ""},
      {"POST", "/api/account/deletion/resume", std::nullopt, ""},
      {"POST", "/api/account/deletion/start", kKey, ""},
      {"POST", "/api/account/deletion/start", "abcdefghij_-0123", ""},
      {"POST", "/api/account/deletion/start", std::string(128, 'k'), ""},
      {"POST", "/api/account/deletion/start", std::string(129, 'k'), "invalid Idempotency-Key"},
      {"POST", "/api/account/deletion/start", "abcdefghij_-012", "invalid Idempotency-Key"},
      {"POST", "/api/account/deletion/start", "abcdefghij.-0123", "invalid Idempotency-Key"},
      {"POST", "/api/account/deletion/start", std::nullopt, only_start},
      {"GET", "/api/account/deletion/status", kKey, only_start},
      {"GET", "/api/account/deletion/preflight", "", only_start},
      {"DELETE", "/api/account/deletion/status", std::nullopt, "account deletion path not allowed: DELETE /api/account/deletion/status"},
      {"get", "/api/account/deletion/status", std::nullopt, "account deletion path not allowed: get /api/account/deletion/status"},
      {"GET", "/api/account/deletion/status/", std::nullopt, "account deletion path not allowed: GET /api/account/deletion/status/"},
  };
  for (const auto& c : cases) {
    auto routed = check_account_deletion_path(c.method, c.path, c.key);
    const std::string outcome = routed.ok() ? std::string() : routed.error();
    EXPECT_EQ(outcome, c.error) << c.method << " " << c.path;
  }
  EXPECT_EQ(check_account_deletion_path("GET", "/api/account/deletion/preflight", std::nullopt).value().credentials,
            DeletionCredentials::AccessToken);
}

// A proof stamped 1000 is accepted at 1300, exactly 300 seconds later, and refused at 1301. Taking
// it empties the slot in both cases, so the second take at 1300 fails although the age is
// unchanged.
TEST(AccountDeletionPath, AReauthenticationCountsFor300SecondsAndOnlyOnce) {
  fill_fresh_reauthentication({"id-token", 1000});
  EXPECT_EQ(take_fresh_reauthentication_token(1300).value(), "id-token");
  EXPECT_EQ(take_fresh_reauthentication_token(1300).error(), "fresh reauthentication required");

  fill_fresh_reauthentication({"id-token", 1000});
  EXPECT_EQ(take_fresh_reauthentication_token(1301).error(), "fresh reauthentication required");
  EXPECT_FALSE(peek_fresh_reauthentication());  // emptied by the refused attempt too

  fill_fresh_reauthentication({"future", 5000});  // a clock that went back counts as 0 s
  EXPECT_EQ(take_fresh_reauthentication_token(1000).value(), "future");
}

// Fixture for a signed-in user calling the command from the home window; tests script the backend
// and then look at the answer, the recorded requests or the local data.
class AccountDeletionTest : public ::testing::Test {
 protected:
  AccountDeletionTest() {
    // The proof is kept outside the world, reached through free functions, so one left by an
    // earlier test must go first.
    clear_fresh_reauthentication();
    world_.sign_in();
  }

  // Runs the command as the home window by default, with a null body and no key; a test overrides
  // just what it is about.
  records::JsonResult call(const std::string& method, const std::string& path, Json body = nullptr,
                            std::optional<std::string> key = std::nullopt, const std::string& window = "home") {
    return run_task(world_.app(), account_deletion_api_request(world_.context(window), method, path, std::move(body), std::move(key)));
  }
  void local_data() {
    auto journal = history::open_recovery_journal(*world_.registry(), "user-1", kKey);
    ASSERT_TRUE(journal.ok()) << journal.error();
  }
  // True while either the journal folder or the owner's recovery key remains, so a false answer
  // proves that both are gone.
  bool local_data_present() {
    return std::filesystem::exists(world_.journal_folder()) ||
           world_.store->value(std::string(history::kRecoveryKeyService), history::recovery_owner_hash("user-1")).has_value();
  }
  void status_answer(const Json& answer) { world_.backend.script({{"path", "/api/account/deletion/status"}, {"body", answer}, {"times", 1}}); }

  testing::ProxyWorld world_;
};

TEST_F(AccountDeletionTest, TheStartCarriesTheKeyAndTheReauthenticationProof) {
  fill_fresh_reauthentication({"reauth-id-token", world_.clock.now() - 300});
  const Json body{{"confirmed", true}, {"preflight_token", "preflight-1"}};
  auto started = call("POST", "/api/account/deletion/start", body, kKey);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started.value()["state"], "requested");
  const auto request = world_.backend.requests("/api/account/deletion/start").at(0);
  EXPECT_EQ(testing::recorded_header(request, "idempotency-key"), kKey);
  EXPECT_EQ(testing::recorded_header(request, "x-deletion-reauth-token"), "reauth-id-token");
  EXPECT_EQ(testing::recorded_header(request, "authorization"), "Bearer access-user-1");
  EXPECT_TRUE(testing::recorded_header(request, "x-client-os"));
  EXPECT_FALSE(testing::recorded_header(request, "x-app-secret"));
  EXPECT_EQ(request["body"], body.dump());

  // The proof was used up.
  EXPECT_EQ(call("POST", "/api/account/deletion/start", body, kKey).error(), "fresh reauthentication required");
  // The count stays at 1: the missing proof is noticed before a second request leaves.
  EXPECT_EQ(world_.backend.requests("/api/account/deletion/start").size(), 1u);
}

// At 301 seconds the proof is refused locally, and the backend sees none of the three calls.
TEST_F(AccountDeletionTest, AStaleProofIsRefusedAndEmptied) {
  fill_fresh_reauthentication({"reauth-id-token", world_.clock.now() - 301});
  EXPECT_EQ(call("POST", "/api/account/deletion/start", Json::object(), kKey).error(), "fresh reauthentication required");
  fill_fresh_reauthentication({"reauth-id-token", world_.clock.now() - 301});
  EXPECT_EQ(call("POST", "/api/account/deletion/start", Json::object(), kKey).error(), "fresh reauthentication required");
  EXPECT_EQ(call("POST", "/api/account/deletion/start", Json::object(), kKey).error(), "fresh reauthentication required");
  EXPECT_TRUE(world_.backend.requests("/api/account/deletion/start").empty());
}

TEST_F(AccountDeletionTest, ACompletedDeletionWipesTheOwnersLocalDataFirst) {
  local_data();
  ASSERT_TRUE(local_data_present());
  // The outcome says completed here, but the state doesn't. The wipe depends on the state, so the
  // data must survive this answer.
  status_answer({{"state", "product_data_deleted"}, {"outcome", "completed"}});
  ASSERT_TRUE(call("GET", "/api/account/deletion/status").ok());
  EXPECT_TRUE(local_data_present());

  // The state is now completed, which sets off the wipe before the answer is returned. The
  // expected text has its keys in alphabetical order, unlike this literal.
  status_answer({{"state", "completed"}, {"outcome", "completed"}, {"retryable", false}});
  // The answer comes back as the backend wrote it, key order included.
  EXPECT_EQ(call("GET", "/api/account/deletion/status").value().dump(), R"({"outcome":"completed","retryable":false,"state":"completed"})");
  EXPECT_FALSE(local_data_present());
  // The registry remembers the deleted owner, which is why opening a journal for user-1 fails
  // afterwards instead of creating new data.
  EXPECT_TRUE(history::recovery_owner_deleted(*world_.registry(), "user-1"));
  // The owner opens no journal again in this process.
  EXPECT_FALSE(history::open_recovery_journal(*world_.registry(), "user-1", kKey).ok());
}

// A completed state is an error when its owner is unknown or the wipe fails, even though the
// backend's own answer was a success.
TEST_F(AccountDeletionTest, WipeOutcomes) {
  // Nothing to wipe is no failure.
  status_answer({{"state", "completed"}, {"outcome", "completed"}});
  EXPECT_TRUE(call("GET", "/api/account/deletion/status").ok());

  // The preflight knows no owner.
  world_.backend.script({{"path", "/api/account/deletion/preflight"}, {"body", {{"state", "completed"}, {"outcome", "completed"}}}});
  EXPECT_EQ(call("GET", "/api/account/deletion/preflight").error(), "account deletion owner unavailable");

  // The failing delete is reported although this test stored no local data: the wipe attempts the
  // deletion regardless.
  world_.store->fail_deletes(platform::CredentialError::other("keyring locked"));
  status_answer({{"state", "completed"}, {"outcome", "completed"}});
  EXPECT_EQ(call("GET", "/api/account/deletion/status").error(), "Аккаунт удалён, но не удалось очистить локальные данные встреч.");
}

// The window and the key are checked first, which the empty request list proves; after that come
// the failures of the backend's answers.
TEST_F(AccountDeletionTest, RefusalsAndFailureTexts) {
  EXPECT_EQ(call("GET", "/api/account/deletion/status", nullptr, std::nullopt, "main").error(), "unauthorized: home window only");
  EXPECT_EQ(call("GET", "/api/account/deletion/status", nullptr, kKey).error(), "Idempotency-Key is required only for deletion start");
  EXPECT_TRUE(world_.backend.requests().empty());

  // No operation yet: the fake backend's 404 comes through as it is.
  EXPECT_EQ(call("GET", "/api/account/deletion/status").error(), R"(HTTP 404: {"code":"DELETION_SAGA_NOT_FOUND"})");
  world_.backend.script({{"path", "/api/account/deletion/resume"}, {"status", 200}, {"body", ""}, {"times", 1}});
  // An empty body with status 200 becomes null, while the incomplete "{" below is a parse error.
  EXPECT_EQ(call("POST", "/api/account/deletion/resume", Json::object()).value(), Json(nullptr));
  world_.backend.script({{"path", "/api/account/deletion/resume"}, {"status", 200}, {"body", "{"}, {"times", 1}});
  EXPECT_EQ(call("POST", "/api/account/deletion/resume", Json::object()).error().rfind("parse JSON: ", 0), 0u);

  // A second world without sign_in() has no session, so the command answers with the plain token
  // error.
  testing::ProxyWorld signed_out;
  EXPECT_EQ(run_task(signed_out.app(), account_deletion_api_request(signed_out.context(), "GET", "/api/account/deletion/preflight", nullptr,
                                                                    std::nullopt))
                .error(),
            "not authenticated");
}

}  // namespace
}  // namespace briva::account
