// Sign-out: the capture drain, the overlay, the revocation at the realm
// (the fake backend's realm, scripted) and the clearing of the session.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "account/account_session.hpp"
#include "account/commands.hpp"
#include "account/fresh_reauthentication.hpp"
#include "account/token_store.hpp"
#include "account_test_support.hpp"
#include "base/channel.hpp"
#include "records/app_state.hpp"
#include "records/shortcut_runtime.hpp"
#include "session_world.hpp"

namespace briva::account {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

// This one string both scripts the fake realm and filters its recorded requests, so the tests that
// expect no revocation depend on it being the path that sign-out really calls.
const std::string kLogoutPath = "/realms/brivaneth/protocol/openid-connect/logout";

// Runs the worker jobs queued on the shortcut worker, in order.
class FakeShortcutWorker {
 public:
  // The sender is put in place before the runtime is shared with the app and before the thread
  // starts, so no lock is needed here. The thread owns the receiver and its own reference to the
  // app, which keeps the app alive until the loop ends.
  explicit FakeShortcutWorker(std::shared_ptr<shell::App> app) : runtime_(std::make_shared<records::ShortcutRuntime>()) {
    auto [tx, rx] = make_channel<records::ShortcutCommand>(16);
    runtime_->sender.emplace(std::move(tx));
    app->manage(runtime_);
    thread_ = std::thread([receiver = std::move(rx), app]() mutable {
      while (auto command = receiver.recv()) {
        // Commands of other kinds are taken off the channel and dropped.
        if (auto* run = std::get_if<records::RunOnWorker>(&*command)) run->job(*app);
      }
    });
  }
  // Dropping the sender is what ends the receive loop, so it has to come before the join, which
  // would otherwise wait forever. The inner scope releases the mutex first, so a job still running
  // that needs it can finish.
  ~FakeShortcutWorker() {
    {
      std::lock_guard lock(runtime_->mutex);
      runtime_->sender.reset();
    }
    thread_.join();
  }

 private:
  std::shared_ptr<records::ShortcutRuntime> runtime_;
  std::thread thread_;
};

class SignOutTest : public ::testing::Test {
 protected:
  // The log recorder is shared beyond one fixture, so it is cleared to make each test count from
  // zero. The short limits let the timeout paths run in under a second.
  SignOutTest() {
    testing::LogRecorder::installed().clear();
    world_.app->manage(state_);
    world_.settings->revoke_limit = 300ms;
    world_.settings->drain_limit = 400ms;
  }

  // The hooks are fetched on each call, so a test has to assign world_.stop_capture before it
  // signs out. The window label is what the home-only check sees.
  records::JsonResult logout(const std::string& window = "home") {
    return run_task(*world_.app, keycloak_logout(world_.context(window), world_.hooks()));
  }
  // Fills both the credential store and the claims cache, so a test can tell whether each was
  // cleared. A failed ASSERT here leaves only this helper, and the calling test carries on.
  void sign_in(const std::string& refresh_token = "rt-1") {
    ASSERT_TRUE(write_stored_bundle(*world_.store, TokenBundle{"at-1", refresh_token, 1'900'000'000, std::nullopt}).ok());
    auto claims = world_.runtime->lock_user_claims_cache();
    world_.runtime->user_claims_cache = UserClaimsEntry{AuthUser{"user-1"}, "at-1", 1};
  }
  bool caches_empty() {
    auto claims = world_.runtime->lock_user_claims_cache();
    return !world_.runtime->cached_bundle() && !world_.runtime->user_claims_cache;
  }
  std::size_t logged(log::Level level, const std::string& text) const {
    return testing::LogRecorder::installed().count_containing(level, text);
  }

  // Declaration order matters: world_ is built from the addresses of backend_, so the backend must
  // be constructed first and is destroyed after it.
  test::FakeBackend backend_;
  testing::SessionWorld world_{testing::realm_base(backend_), backend_.base_url()};
  std::shared_ptr<records::AppState> state_ = std::make_shared<records::AppState>();
};

TEST_F(SignOutTest, WithoutMeetingOrSessionItOnlyClears) {
  fill_fresh_reauthentication({"proof", 1});
  const auto before = account_session_snapshot();
  auto reply = logout();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value(), shell::Json(nullptr));
  EXPECT_TRUE(backend_.requests(kLogoutPath).empty());
  EXPECT_FALSE(peek_fresh_reauthentication().has_value());
  EXPECT_TRUE(world_.store->entries().empty());
  // The count of 1 shows that the windows are refreshed while the transition is still open; it is
  // back to 0 once sign-out returns.
  EXPECT_EQ(world_.log->events(), std::vector<std::string>{"refresh_meeting_windows idle transitions=1"});
  // No shortcut worker in this app: the overlay could not be hidden, and sign-out went on.
  EXPECT_EQ(logged(log::Level::Warn, "keycloak_logout: overlay hide failed error=shortcut_runtime_unavailable"), 1u);
  EXPECT_EQ(logged(log::Level::Info, "keycloak_logout: tokens cleared"), 1u);
  const auto after = account_session_snapshot();
  EXPECT_EQ(after.transitions_in_progress, 0u);
  // One sign-out moves the epoch by exactly two: starting from 4, it must read 6.
  EXPECT_EQ(after.session_epoch, before.session_epoch + 2);
}

// Whether the realm accepts, refuses or hangs, sign-out succeeds and clears the session; only the
// log line differs.
TEST_F(SignOutTest, RevokesAtTheRealmThenClearsWhateverTheRealmSays) {
  struct Case {
    std::string name;
    nlohmann::json rule;
    log::Level level;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"revoked", {{"status", 204}}, log::Level::Info, "keycloak_logout: server session revoked status=204"},
      {"refused", {{"status", 400}, {"body", {{"error", "invalid_grant"}}}}, log::Level::Warn, "keycloak_logout: server revoke rejected status=400"},
      {"hanging", {{"status", 204}, {"delay_ms", 3000}}, log::Level::Warn, "keycloak_logout: server revoke timed out"},
  };
  for (const auto& c : cases) {
    // Each case starts with a clean backend and log, since the checks below expect exactly one
    // request and one line per case.
    backend_.reset();
    testing::LogRecorder::installed().clear();
    nlohmann::json rule = c.rule;
    rule["method"] = "POST";
    rule["path"] = kLogoutPath;
    backend_.script(rule);
    // The token carries the case name, so the body check proves that this case's session was
    // revoked and not an earlier one.
    sign_in("rt-" + c.name);
    const auto started = std::chrono::steady_clock::now();
    auto reply = logout();
    ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
    // The hanging case answers after 3000 ms while the revoke limit is 300 ms. A bound of 2 s lies
    // between them, so it fails if sign-out waits for the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << c.name;
    auto revokes = backend_.requests(kLogoutPath);
    ASSERT_EQ(revokes.size(), 1u) << c.name;
    EXPECT_EQ(revokes[0]["body"], "client_id=briva-assistant-desktop&refresh_token=rt-" + c.name) << c.name;
    EXPECT_EQ(revokes[0]["headers"]["content-type"], "application/x-www-form-urlencoded") << c.name;
    EXPECT_FALSE(revokes[0]["headers"].contains("authorization")) << c.name;
    EXPECT_EQ(logged(c.level, c.line), 1u) << c.name;
    EXPECT_TRUE(world_.store->entries().empty()) << c.name;
    EXPECT_TRUE(caches_empty()) << c.name;
  }
}

TEST_F(SignOutTest, AnUnreadableOrTokenlessSessionIsNotRevokedButCleared) {
  sign_in();
  world_.store->fail("kc-tokens", testing::FakeCredentialStore::Op::Get, platform::CredentialError::other("bus gone"), 1);
  ASSERT_TRUE(logout().ok());
  EXPECT_EQ(logged(log::Level::Warn, "keycloak_logout: keychain read failed, skip server revoke error=чтение сессии: bus gone"), 1u);

  // This bundle can be read but has no refresh token, so there is nothing to send to the realm.
  // The request check below covers both sign-outs.
  ASSERT_TRUE(write_stored_bundle(*world_.store, TokenBundle{"at", std::nullopt, 1'900'000'000, std::nullopt}).ok());
  ASSERT_TRUE(logout().ok());
  EXPECT_TRUE(backend_.requests(kLogoutPath).empty());
  EXPECT_TRUE(world_.store->entries().empty());
}

// A failed delete is reported to the caller, yet the in-memory caches are still emptied and the
// transition is still closed.
TEST_F(SignOutTest, ACredentialThatCannotBeDeletedFailsTheSignOut) {
  sign_in();
  world_.store->fail("kc-tokens-0", testing::FakeCredentialStore::Op::Delete, platform::CredentialError::other("locked"));
  auto reply = logout();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "выход из сессии не завершён: часть 0: locked");
  EXPECT_TRUE(caches_empty());
  EXPECT_EQ(account_session_snapshot().transitions_in_progress, 0u);
}

TEST_F(SignOutTest, HidesTheOverlayOnTheShortcutWorker) {
  shell::WindowConfig overlay_config;
  overlay_config.label = "main";
  auto overlay = world_.app->create_window(overlay_config).value();
  ASSERT_TRUE(overlay->is_visible());
  // The worker has to exist before the sign-out, because hiding the overlay goes through its
  // queue; without one, sign-out only logs a warning.
  FakeShortcutWorker worker(world_.app);
  ASSERT_TRUE(logout().ok());
  EXPECT_FALSE(overlay->is_visible());
  EXPECT_EQ(world_.log->events(),
            (std::vector<std::string>{"refresh_meeting_windows idle transitions=1", "resync_shortcuts transitions=1"}));
  EXPECT_EQ(logged(log::Level::Warn, "overlay hide failed"), 0u);
}

// Sign-out begins with a capture start still in flight. It has to wait until the start settles,
// stop the capture once, and only then clear the meeting state and the session.
TEST_F(SignOutTest, TheDrainWaitsForAStartThenStopsTheMeeting) {
  sign_in();
  auto [coach_tx, coach_rx] = make_cancel_signal();
  auto bind_notifier = std::make_shared<Notifier>();
  {
    auto locked = state_->lock();
    locked->capture_busy = true;  // a start is settling
    locked->current_meeting_id = "3f1c2a8e-0000-4000-8000-000000000001";
    locked->pending_autostart = records::ResumeCtx{1, 2, std::nullopt};
    locked->active_coach_request = records::ActiveCoachRequest{"req-1", std::make_shared<CancelSender>(std::move(coach_tx))};
    locked->bind_notifier = bind_notifier;
  }
  std::atomic<int> stops{0};
  std::atomic<bool> stopped_while_busy{false};
  world_.stop_capture = [&](std::shared_ptr<shell::App>) -> shell::Task<Status> {
    stops += 1;
    auto locked = state_->lock();
    if (locked->capture_busy) stopped_while_busy = true;
    // Clearing the running flag is what lets the drain finish, so a single stop is enough.
    locked->capture_status.running = false;
    co_return Status();
  };
  // The start settles after about 100 ms, well inside the 400 ms drain limit. Both flags change
  // under one lock, so the drain can't catch a moment when the capture looks neither busy nor
  // running and take it for idle.
  std::thread settle([this] {
    std::this_thread::sleep_for(100ms);
    auto locked = state_->lock();
    locked->capture_busy = false;
    locked->capture_status.running = true;
  });
  auto woken = std::async(std::launch::async, [&] { return bind_notifier->wait_for(5s); });
  std::this_thread::sleep_for(20ms);  // the waiter is waiting

  auto reply = logout();
  settle.join();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(stops.load(), 1);
  EXPECT_FALSE(stopped_while_busy.load());
  {
    auto locked = state_->lock();
    EXPECT_FALSE(locked->current_meeting_id.has_value());
    EXPECT_FALSE(locked->pending_autostart.has_value());
    EXPECT_FALSE(locked->active_coach_request.has_value());
  }
  EXPECT_TRUE(coach_rx.fired());  // the coach stream's cancel handle is gone
  // True means the notifier was signalled before the 5 s wait ran out, so sign-out wakes whoever
  // waits for a binding.
  EXPECT_TRUE(woken.get());
  EXPECT_TRUE(world_.store->entries().empty());
}

TEST_F(SignOutTest, ACaptureThatWillNotStopKeepsTheSession) {
  sign_in();
  // The temporary lock is released at the end of this statement, so sign-out can take it
  // afterwards.
  state_->lock()->capture_status.running = true;
  std::atomic<int> stops{0};
  world_.stop_capture = [&](std::shared_ptr<shell::App>) -> shell::Task<Status> {
    stops += 1;
    co_return err("device stuck");
  };
  const auto started = std::chrono::steady_clock::now();
  auto reply = logout();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(reply.ok());
  // The message names 35 s even though this fixture sets the limit to 400 ms, so its text doesn't
  // follow the setting.
  EXPECT_EQ(reply.error(), "выход: запись встречи не остановилась за 35 с, сессия сохранена");
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 3s);
  // Rounds 20 ms apart, not a busy loop.
  EXPECT_GE(stops.load(), 5);
  // 400 ms in steps of 20 ms gives about 20 attempts; the wide range leaves room for a slow
  // machine.
  EXPECT_LE(stops.load(), 25);
  EXPECT_GE(logged(log::Level::Warn, "logout capture drain was not acknowledged error=device stuck"), 1u);
  // The drain comes before revocation and clearing, so giving up there leaves the stored session
  // intact and the realm uncontacted.
  EXPECT_FALSE(world_.store->entries().empty());
  EXPECT_TRUE(backend_.requests(kLogoutPath).empty());
  EXPECT_EQ(account_session_snapshot().transitions_in_progress, 0u);
}

TEST_F(SignOutTest, OnlyTheHomeWindowMaySignOut) {
  sign_in();
  fill_fresh_reauthentication({"proof", 1});
  state_->lock()->current_meeting_id = "m";
  const auto before = account_session_snapshot();
  // Signing in has already touched the store, so its calls are forgotten here; any call seen later
  // would come from the refused sign-out.
  world_.store->clear_calls();
  EXPECT_EQ(logout("main").error(), "unauthorized: home window only");
  EXPECT_TRUE(world_.store->calls().empty());
  EXPECT_TRUE(peek_fresh_reauthentication().has_value());
  EXPECT_EQ(state_->lock()->current_meeting_id, "m");
  // The window check comes before the transition opens, so a refusal doesn't move the epoch.
  EXPECT_EQ(account_session_snapshot().session_epoch, before.session_epoch);
  auto claims = world_.runtime->lock_user_claims_cache();
  EXPECT_TRUE(world_.runtime->user_claims_cache.has_value());
}

}  // namespace
}  // namespace briva::account
