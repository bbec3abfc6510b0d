/*
 * Builds a complete app for the account tests and gathers what its parts do in one EventLog. The
 * constructor makes the listener first and hands it to the settings, then builds the session
 * runtime and the app that manages both. Listener cancellations and shell hook calls land in the
 * same log, so a test can compare their order as a single list. The query helpers at the end take
 * apart the URLs a run has opened.
 */
#include "session_world.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "account/account_session.hpp"
#include "account/oauth_redirect.hpp"
#include "net/http_client.hpp"

namespace briva::testing {

namespace {

// The count is read when the event is noted, not when the log is read, so a hook called inside one
// open transition gives "home transitions=1".
std::string with_transitions(const std::string& event) {
  return fmt::format("{} transitions={}", event, account::account_session_snapshot().transitions_in_progress);
}

}  // namespace

void EventLog::add(const std::string& event) {
  std::lock_guard lock(mutex_);
  // The count is taken under the lock, so entries stand in the order in which their counts were
  // read.
  events_.push_back(with_transitions(event));
}

std::vector<std::string> EventLog::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void EventLog::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

Result<std::uint16_t> RecordingListener::start(account::LoopbackPage page, account::LoopbackCallback on_callback,
                                               account::LoopbackAccept accept) {
  {
    // The lock covers only the look at failure_ and is released before the inner listener starts.
    // A failure that was set is not used up: later starts fail with it too.
    std::lock_guard lock(mutex_);
    if (failure_) return err(*failure_);
  }
  return inner_->start(std::move(page), std::move(on_callback), std::move(accept));
}

void RecordingListener::cancel(std::uint16_t port) {
  // Noted before the call is passed on, so the entry does not depend on how the inner cancel ends.
  log_->add("cancel listener");
  inner_->cancel(port);
}

void RecordingListener::fail_start(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

SessionWorld::SessionWorld(std::string oidc_base, std::string website_base, bool open_pages) {
  // The member initializers have already run, so log and settings exist here.
  listener = std::make_shared<RecordingListener>(account::make_loopback_listener(), log);
  settings->website_base = std::move(website_base);
  settings->listener = listener;

  account::AuthDeps deps;
  deps.credentials = store;
  deps.http = net::http_client();
  deps.oidc_base = std::move(oidc_base);
  runtime = std::make_shared<account::AuthRuntime>(std::move(deps));

  auto host = std::make_shared<RecordingWebHost>();
  // The runtime folder exists, as the user's does: the sign-in's launcher page goes there.
  std::filesystem::create_directories(dir.path() / "run");
  platform::Services services{std::make_shared<TempPaths>(dir.path()), browser, nullptr, host};
  shell::Context context;
  context.product_name = "Brivaneth";
  shell::ShellOptions options;
  options.open_windows = false;  // the browser is for the sign-in only
  options.open_pages = open_pages;
  options.announce = [this](const std::string& line) {
    std::lock_guard lock(announced_mutex_);
    announced_.push_back(line);
  };
  options.runtime_threads = 2;
  app = std::make_shared<shell::App>(std::move(context), shell::App::Handlers{}, std::move(services), options);
  app->manage(runtime);
  app->manage(settings);
  shell::WindowConfig home_config;
  home_config.label = "home";
  home_config.url = "home.html";
  home = app->create_window(home_config).value();
}

SessionWorld::~SessionWorld() = default;

std::vector<std::string> SessionWorld::announced() const {
  std::lock_guard lock(announced_mutex_);
  return announced_;
}

records::CommandContext SessionWorld::context(const std::string& window) const { return records::CommandContext{app, window, "test"}; }

account::SessionShellHooks SessionWorld::hooks() {
  account::SessionShellHooks hooks;
  // Each logging hook holds its own shared_ptr to the log, so it does not need the world to write
  // an entry.
  hooks.queue_home_window_action = [log = log](shell::App&) { log->add("home"); };
  hooks.refresh_meeting_windows = [log = log](shell::App&, bool recording) {
    log->add(recording ? "refresh_meeting_windows recording" : "refresh_meeting_windows idle");
  };
  hooks.resync_shortcuts = [log = log](shell::App&) { log->add("resync_shortcuts"); };
  // Copied at this moment: a test must set stop_capture before it calls hooks().
  hooks.stop_meeting_capture = stop_capture;
  return hooks;
}

std::string url_query(const std::string& url) {
  const auto question = url.find('?');
  return question == std::string::npos ? std::string() : url.substr(question + 1);
}

std::string query_value(const std::string& url, const std::string& key) {
  // A missing key and an empty value both come back as "". Values are already percent-decoded.
  const auto query = account::parse_callback_query(url_query(url));
  auto it = query.find(key);
  return it == query.end() ? std::string() : it->second;
}

}  // namespace briva::testing
