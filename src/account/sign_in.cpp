/*
 * Runs the browser sign-in from start to stored tokens. The run arms a loopback listener, sends
 * the browser to the sign-in page and waits on a one-shot channel for the callback URL. It checks
 * that URL against its own port and state, then exchanges the code for tokens with the PKCE
 * verifier. Tokens are written under the runtime's refresh lock, and the identity comes from the
 * id token or, failing that, from userinfo. RunCleanup undoes the visible steps on every exit, so
 * the early returns only need to fill in run.user.
 */
#include "account/sign_in.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/account_session.hpp"
#include "account/backend_config.hpp"
#include "account/blocking_task.hpp"
#include "account/identity.hpp"
#include "account/login_result_page.hpp"
#include "account/oauth_redirect.hpp"
#include "account/pkce.hpp"
#include "account/session_flow_settings.hpp"
#include "account/token_store.hpp"
#include "account/userinfo.hpp"
#include "base/utf8_text.hpp"
#include "logging/log.hpp"
#include "overlay/window_visibility.hpp"
#include "platform/services.hpp"

namespace briva::account {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kSignInTarget = "briva_assistant_lib::home_commands";
constexpr std::string_view kHomeOnly = "unauthorized: home window only";

using UrlChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

// The sending half of the run's one-shot URL channel: the listener's
// callback holds it; dropping it unsent closes the channel.
class UrlSender {
 public:
  explicit UrlSender(std::shared_ptr<UrlChannel> channel) : channel_(std::move(channel)) {}
  UrlSender(const UrlSender&) = delete;
  UrlSender& operator=(const UrlSender&) = delete;
  // send() empties channel_, so the close happens only when no URL ever came. The waiting run then
  // gets an error at once and does not sit out its deadline.
  ~UrlSender() {
    if (channel_) channel_->close();
  }
  void send(std::string url) {
    // The lock makes testing, sending and resetting one step, so two callbacks arriving together
    // cannot both send.
    std::lock_guard lock(mutex_);
    if (!channel_) return;  // a later URL is dropped
    // The channel has room for one message, so a URL that arrives before the run starts waiting is
    // kept.
    channel_->try_send(boost::system::error_code(), std::move(url));
    channel_.reset();
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<UrlChannel> channel_;
};

// Clean-up of a run that began its transition, in this order: bring the
// home window back (once the browser was opened), cancel the listener, end
// the transition. Runs on every exit, a dropped task included.
class RunCleanup {
 public:
  RunCleanup(std::shared_ptr<shell::App> app, const SessionShellHooks& hooks, std::shared_ptr<LoopbackListener> listener)
      : app_(std::move(app)), hooks_(hooks), listener_(std::move(listener)) {}
  RunCleanup(const RunCleanup&) = delete;
  RunCleanup& operator=(const RunCleanup&) = delete;
  ~RunCleanup() {
    if (browser_opened_ && hooks_.queue_home_window_action) hooks_.queue_home_window_action(*app_);
    if (port_) listener_->cancel(*port_);
    transition_.end();
  }
  void listening(std::uint16_t port) { port_ = port; }
  void browser_opened() { browser_opened_ = true; }

 private:
  AccountTransition transition_;
  std::shared_ptr<shell::App> app_;
  // Refers to the coroutine's own hooks parameter. That is valid because the cleanup object is a
  // local of the same coroutine and is destroyed before its parameters.
  const SessionShellHooks& hooks_;
  std::shared_ptr<LoopbackListener> listener_;
  // Empty until the listener has started, so an earlier exit cancels nothing.
  std::optional<std::uint16_t> port_;
  // Stays false when opening the browser fails; the home window has not been minimized by then and
  // needs no bringing back.
  bool browser_opened_ = false;
};

// Opens a pooled connection early; the outcome is of no interest.
// The opener's command line is read by every local user, and the address
// carries the run's state and challenge: another user could finish the
// sign-in with an account of their own. The opener gets the path of a
// launcher page only this user may read, which leads the browser on.
Status open_sign_in_page(shell::App& app, const std::string& browser_url) {
  const auto& paths = app.services().paths;
  if (!paths) return err("no per-user folders");
  auto launcher = platform::write_window_launcher(*paths, app.context().product_name, "sign-in", browser_url);
  if (!launcher) return err(launcher.error());
  return app.open_url(launcher->string());
}

// Takes its arguments by value because it is spawned beside the run and may still be going when
// the run has ended.
shell::Task<void> warm_login_endpoint(std::shared_ptr<net::HttpClient> http, std::string url, std::chrono::milliseconds limit) {
  (void)co_await net::timeout_after(limit, http->send(net::http_request(net::HttpMethod::Get, url)));
}

// Races the channel against a timer. The result is the callback URL, or an error when the time
// runs out or the channel closes without one.
shell::Task<Result<std::string>> wait_for_redirect(std::shared_ptr<UrlChannel> channel, std::chrono::milliseconds limit) {
  using asio::experimental::awaitable_operators::operator||;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(limit);
  // as_tuple delivers errors as values. The || operator waits on after an exception, so a closed
  // channel would otherwise go unnoticed until the timer fired.
  auto receive = channel->async_receive(asio::as_tuple(asio::use_awaitable));
  auto expire = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto outcome = co_await (std::move(receive) || std::move(expire));
  // The index tells which side finished first: 0 is the channel, 1 the timer.
  if (outcome.index() == 1) co_return err("login timeout (120 s)");
  auto& [error, url] = std::get<0>(outcome);
  if (error) co_return err("oauth receiver dropped");
  co_return std::move(url);
}

// Posts the code with its verifier and reads the tokens from the answer. Each stage has its own
// error prefix: the request, the body, then the endpoint's status together with the text it sent.
shell::Task<Result<TokenBundle>> exchange_code(std::shared_ptr<AuthRuntime> runtime, std::string exchange_url, std::string code,
                                               std::string verifier, std::string redirect_uri) {
  // nlohmann::json keeps its members sorted: code, code_verifier, redirect_uri.
  nlohmann::json body = nlohmann::json::object();
  body["code"] = std::move(code);
  body["code_verifier"] = std::move(verifier);
  body["redirect_uri"] = std::move(redirect_uri);
  auto request = net::http_request(net::HttpMethod::Post, exchange_url);
  request.set_json_request_body(body);
  auto sent = co_await runtime->deps.http->send(std::move(request));
  if (!sent) co_return err("token request: " + sent.failure().text());
  auto bytes = net::read_body_bytes(sent.value());
  if (!bytes) co_return err("token body: " + bytes.error());
  const auto text = utf8_lossy(*bytes);
  // The body is decoded before the status is tested so that a refusal can quote it.
  if (!sent->success()) co_return err(fmt::format("token endpoint {}: {}", net::status_text(sent->status), text));
  // The current time goes along with the text because the answer is dated by the local clock, not
  // by anything in the request.
  co_return parse_token_response(text, runtime->deps.unix_now());
}

// The job holds its own copy of the bundle and a share of the runtime, so neither depends on the
// caller while the pool works. An exception from the job becomes an error text.
shell::Task<Status> save_on_pool(asio::any_io_executor blocking, std::shared_ptr<AuthRuntime> runtime, TokenBundle bundle) {
  auto job = [runtime, bundle = std::move(bundle)] { return save_login_tokens(*runtime, bundle); };
  try {
    auto saved = co_await on_blocking_pool(blocking, std::move(job));
    co_return std::move(*saved);
  } catch (const std::exception& e) {
    co_return err(std::string("сохранение токенов: задача прервана: ") + e.what());
  }
}

shell::Task<Result<std::optional<TokenBundle>>> snapshot_on_pool(asio::any_io_executor blocking, std::shared_ptr<AuthRuntime> runtime) {
  auto job = [runtime] { return load_token_bundle(*runtime); };
  try {
    auto read = co_await on_blocking_pool(blocking, std::move(job));
    co_return std::move(*read);
  } catch (const std::exception& e) {
    co_return err(std::string("чтение сессии: задача прервана: ") + e.what());
  }
}

// Prefers the id token, which needs no userinfo request. A missing or rejected one is not fatal:
// userinfo is asked with the new access token, and only its failure fails the call.
shell::Task<Result<AuthUser>> establish_identity(std::shared_ptr<AuthRuntime> runtime, TokenBundle bundle) {
  if (bundle.id_token) {
    auto claims = verify_id_token_claims(*runtime, *bundle.id_token, true);
    if (claims) co_return claims;
    log::debug(kSignInTarget, fmt::format("keycloak_login: id_token decode failed ({}) — userinfo fallback", claims.error()));
  }
  auto info = co_await fetch_userinfo(runtime, bundle.access_token);
  if (!info) co_return err(info.failure().text);
  co_return std::move(info.value());
}

}  // namespace

// Replaces the stored session in a fixed order: forget the old user's claims, write the bundle,
// then publish it in memory. The claims go first so that they cannot be shown for the new tokens;
// they stay cleared even if the write fails.
Status save_login_tokens(AuthRuntime& runtime, const TokenBundle& bundle) {
  {
    // This lock is released before the store's write lock is taken, so the two are never held
    // together here.
    auto claims = runtime.lock_user_claims_cache();
    runtime.user_claims_cache.reset();
  }
  std::lock_guard write(runtime.token_store_write_lock);
  auto saved = save_token_bundle(runtime, bundle);
  // The in-memory bundle changes only after a successful save, and still under the write lock, so
  // memory and store change in the same order.
  if (saved) runtime.set_cached_bundle(bundle);
  return saved;
}

// Each failure is put into run.user and ends the run. With required_sub set, the identity must
// match before anything is saved; without it, saving and identifying go on side by side.
shell::Task<LoginRun> oauth_loopback_login(std::shared_ptr<shell::App> app, std::string window_label, std::optional<std::string> ui_locale,
                                           SignInMode mode, SessionShellHooks hooks, std::optional<std::string> required_sub) {
  LoginRun run;
  if (window_label != "home") {
    run.user = err(std::string(kHomeOnly));
    co_return run;
  }
  auto runtime = auth_runtime(*app);
  const auto settings = session_flow_settings(*app);
  // Created only after the window check, so a refused caller touches neither the transition nor
  // the listener. Every return from here on passes through its destructor.
  RunCleanup cleanup(app, hooks, settings->listener);

  auto verifier = make_code_verifier();
  auto state = make_oauth_state();
  if (!verifier || !state) {
    run.user = err(!verifier ? verifier.error() : state.error());
    co_return run;
  }
  // Only this hash of the verifier goes to the browser. The verifier itself stays in the run until
  // the exchange, so someone who sees just the address cannot redeem the code.
  const std::string challenge = code_challenge_s256(*verifier);
  const std::string locale = normalize_ui_locale(ui_locale);

  // Both requests run while the user is busy in the browser, so the exchange and userinfo calls
  // can find open connections. The run never waits for them.
  shell::spawn(*app, warm_login_endpoint(runtime->deps.http, settings->website_base + "/login", settings->warm_up_limit));
  shell::spawn(*app, warm_login_endpoint(runtime->deps.http, runtime->deps.oidc_base + "/userinfo", settings->warm_up_limit));

  const std::string signed_in_page = render_login_result_page(locale, LoginPageKind::SignedIn);
  const std::string failed_page = render_login_result_page(locale, LoginPageKind::Failed);
  // The pages and the expected state are captured by value because the listener calls this later,
  // outside the run's own flow.
  auto page = [signed_in_page, failed_page, expected = *state](std::string_view target) {
    return login_page_for_request(target, expected) == LoginPageKind::SignedIn ? signed_in_page : failed_page;
  };
  auto channel = std::make_shared<UrlChannel>(co_await asio::this_coro::executor, 1);
  auto sender = std::make_shared<UrlSender>(channel);
  auto on_callback = [sender](std::string url) { sender->send(std::move(url)); };
  sender.reset();  // only the listener holds it now
  // A callback without the run's state (another local process) gets the
  // failure page; the wait goes on until the attempt's own deadline.
  auto accept = [expected = *state](std::string_view target) { return callback_carries_state(target, expected); };
  auto port = settings->listener->start(std::move(page), std::move(on_callback), std::move(accept));
  if (!port) {
    run.user = err("oauth server: " + port.error());
    co_return run;
  }
  // From here on the cleanup cancels this port, whatever ends the run.
  cleanup.listening(*port);

  // The same string goes into the browser address and later into the exchange; OAuth requires the
  // two to match.
  const std::string redirect_uri = redirect_uri_for(*port);
  const BrowserUrlParts parts{redirect_uri, *state, challenge, locale};
  const std::string browser_url = mode == SignInMode::SignIn ? sign_in_browser_url(settings->website_base, parts)
                                                             : reauthentication_browser_url(runtime->deps.oidc_base, parts);
  // Told not to open anything, the program prints the address for the user
  // to open by hand and waits for the browser as usual.
  // The opener answers within a few seconds (its failure is the run's).
  Status opened;
  if (app->opens_pages()) {
    opened = open_sign_in_page(*app, browser_url);
  } else {
    app->announce_url("sign-in", browser_url);
  }
  if (!opened) {
    run.user = err("open browser: " + opened.error());
    co_return run;
  }
  cleanup.browser_opened();

  auto window = app->get_window(window_label);
  // A window that is missing or will not minimize is only logged, since the sign-in itself goes on
  // in the browser.
  Status minimized = window ? window->minimize() : Status(err("window not found: " + window_label));
  if (!minimized) log::warn(kSignInTarget, "keycloak_login: minimize home failed (non-fatal)", {{"error", minimized.error()}});
  overlay::restore_overlay_topmost(*app);

  auto redirect = co_await wait_for_redirect(channel, settings->login_deadline);
  if (!redirect) {
    run.user = err(redirect.error());
    co_return run;
  }
  auto parsed = parse_redirect_url(*redirect);
  if (!parsed) {
    run.user = err("redirect URL parse: " + parsed.error());
    co_return run;
  }
  // The port has to be the one this run armed; a URL naming another origin is refused before its
  // query is read.
  if (!check_loopback_redirect(*parsed, *port)) {
    run.user = err("redirect origin does not match the armed loopback callback");
    co_return run;
  }
  // A missing query is parsed as an empty one, so it ends in callback_code's error and not in a
  // crash.
  auto code = callback_code(parse_callback_query(parsed->query.value_or("")), *state);
  if (!code) {
    run.user = err(code.error());
    co_return run;
  }

  const std::string exchange_url = settings->website_base + "/api/v1/auth/desktop/exchange";
  // Code and verifier are moved away here, as each serves for a single exchange.
  auto bundle = co_await exchange_code(runtime, exchange_url, std::move(*code), std::move(*verifier), redirect_uri);
  if (!bundle) {
    run.user = err(bundle.error());
    co_return run;
  }

  if (required_sub) {
    // Who signed in is known before anything is written: another account's
    // tokens never become the session, not even for a moment.
    auto identity = co_await establish_identity(runtime, *bundle);
    if (!identity) {
      run.user = err(identity.error());
      co_return run;
    }
    if (identity->sub != *required_sub) {
      run.user = err(std::string(kOtherAccountText));
      co_return run;
    }
    // Held over both the snapshot and the save, so that a token refresh taking the same lock
    // cannot write between them and make run.replaced out of date.
    auto refresh_guard = co_await runtime->refresh_lock.lock();
    // Taken before the save, which overwrites it: run.replaced tells the caller which session was
    // there before, or why it could not be read.
    run.replaced = co_await snapshot_on_pool(app->blocking_executor(), runtime);
    auto saved = co_await save_on_pool(app->blocking_executor(), runtime, *bundle);
    refresh_guard.release();
    if (!saved) {
      run.user = err(saved.error());
    } else {
      log::info(kSignInTarget, "keycloak_login: authenticated");
      run.user = std::move(identity.value());
    }
    co_return run;
  }

  // Taken before the save starts and kept until both halves are done, so a refresh under this lock
  // cannot run in the middle of them.
  auto refresh_guard = co_await runtime->refresh_lock.lock();
  {
    using asio::experimental::awaitable_operators::operator&&;
    auto saving = save_on_pool(app->blocking_executor(), runtime, *bundle);
    auto identifying = establish_identity(runtime, *bundle);
    // Both tasks return their failures as values, so a failed identity lookup does not cancel the
    // save. When both fail, the save's error is the one reported.
    auto [saved, identity] = co_await (std::move(saving) && std::move(identifying));
    if (!saved) {
      run.user = err(saved.error());
    } else if (!identity) {
      run.user = err(identity.error());
    } else {
      log::info(kSignInTarget, "keycloak_login: authenticated");
      run.user = std::move(identity.value());
    }
  }
  refresh_guard.release();
  co_return run;
}

}  // namespace briva::account
