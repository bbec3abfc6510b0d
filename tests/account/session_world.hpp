#pragma once
// The world of the sign-in and sign-out tests: an app with a home window,
// a scripted browser as its opener, its own session runtime over a fake
// credential store, a loopback listener that notes its cancellations, and
// shell hooks that note when they are called.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/auth_runtime.hpp"
#include "account/session_flow_settings.hpp"
#include "account/session_shell_hooks.hpp"
#include "fake_credential_store.hpp"
#include "records/command_context.hpp"
#include "support/scripted_browser.hpp"
#include "support/test_shell.hpp"

namespace briva::testing {

// Events in the order they happened, each noted with the number of account
// transitions in progress at that moment.
class EventLog {
 public:
  void add(const std::string& event);
  std::vector<std::string> events() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

class RecordingListener final : public account::LoopbackListener {
 public:
  RecordingListener(std::shared_ptr<account::LoopbackListener> inner, std::shared_ptr<EventLog> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  Result<std::uint16_t> start(account::LoopbackPage page, account::LoopbackCallback on_callback,
                              account::LoopbackAccept accept) override;
  void cancel(std::uint16_t port) override;
  // start() fails with this text.
  void fail_start(std::string text);

 private:
  std::shared_ptr<account::LoopbackListener> inner_;
  std::shared_ptr<EventLog> log_;
  std::mutex mutex_;
  std::optional<std::string> failure_;
};

struct SessionWorld {
  // With `open_pages` off the app prints the sign-in page into `announced`.
  SessionWorld(std::string oidc_base, std::string website_base, bool open_pages = true);
  ~SessionWorld();

  records::CommandContext context(const std::string& window = "home") const;
  // Hooks that note "home" and "refresh_meeting_windows" (and, when set,
  // run `stop_capture`).
  account::SessionShellHooks hooks();

  TempDir dir;
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  std::shared_ptr<BrowserOpener> browser = std::make_shared<BrowserOpener>();
  std::shared_ptr<FakeCredentialStore> store = std::make_shared<FakeCredentialStore>();
  std::shared_ptr<RecordingListener> listener;
  std::shared_ptr<account::SessionFlowSettings> settings = std::make_shared<account::SessionFlowSettings>();
  std::shared_ptr<account::AuthRuntime> runtime;
  std::shared_ptr<shell::App> app;
  std::shared_ptr<shell::Window> home;
  std::function<shell::Task<Status>(std::shared_ptr<shell::App>)> stop_capture;
  // The lines the app printed for the user (with `open_pages` off).
  std::vector<std::string> announced() const;

 private:
  mutable std::mutex announced_mutex_;
  std::vector<std::string> announced_;
};

// The query values of a URL ("" without a query).
std::string url_query(const std::string& url);
std::string query_value(const std::string& url, const std::string& key);

}  // namespace briva::testing
