/*
 * Takes a page's request from raw method and path to a parsed JSON answer. The path is screened
 * and sorted into a MeetingsRoute first, and its flags then steer the window check, the journal
 * drain, the choice of credentials and the question contract. Each of these steps can end the call
 * with an error text, so they run before the request is sent. The wipe of local journals and the
 * receipt check depend on the backend's answer and come after it. The rules sit in small functions
 * without shared state, and the coroutine at the end feeds them the live values.
 */
#include "account/meetings_proxy.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "account/access_token.hpp"
#include "account/ask_contract.hpp"
#include "account/backend_config.hpp"
#include "account/canonical_uuid.hpp"
#include "account/client_headers.hpp"
#include "account/commands.hpp"
#include "account/meeting_recovery_seam.hpp"
#include "account/proxy_answers.hpp"
#include "account/recovery_session.hpp"
#include "records/app_state.hpp"

namespace briva::account {

namespace {

using shell::Json;

constexpr std::string_view kPathRefused = "path traversal not allowed: ";
constexpr std::string_view kMeetingsProxyUnauthorized = "unauthorized: home window only";
constexpr std::string_view kNoFamily =
    "path must be /api/meetings(/…), /api/profiles(/…), /api/account(/…), /api/mcp/*, /api/kb/upload-text or a whitelisted "
    "/api/v1/legal endpoint, got: ";

// Changes only A to Z and ignores the locale; other bytes, UTF-8 sequences included, pass through
// as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// P is the family's root, or continues it with "/" or "?".
bool in_prefix_family(std::string_view path, std::string_view root) {
  if (!path.starts_with(root)) return false;
  // The size test comes first, so the index stays in range. "/api/meetings?limit=5" belongs to the
  // family, "/api/meetingsx" does not.
  return path.size() == root.size() || path[root.size()] == '/' || path[root.size()] == '?';
}

// Stricter than in_prefix_family: a query straight after the root does not count.
// "/api/account?x=1" is therefore outside the territory and is refused as belonging to no family.
bool in_territory(std::string_view path, std::string_view root) {
  return path == root || (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/');
}

// Whole-string comparison, so a query or a trailing slash drops a path from the list. No method is
// tied to these paths here.
bool is_legal_path(std::string_view path) {
  return path == "/api/v1/legal/accept" || path == "/api/v1/legal/current-version" || path == "/api/v1/legal/my-consents";
}

// Only the last row is a prefix match, because the rest of that path varies. The other rows
// compare the whole path, so "/api/account/sessions?x=1" with GET matches none and its method is
// refused.
bool account_row(std::string_view method, std::string_view path) {
  if (method == "GET" && path == "/api/account/sessions") return true;
  if (method == "POST" && path == "/api/account/sessions/revoke-others") return true;
  if (method == "DELETE" && path == "/api/account") return true;
  return method == "DELETE" && path.starts_with("/api/account/sessions/");
}

// The one permitted query is spelled out: GET "/api/mcp/key?auto_create=true" matches no row and
// is refused.
bool mcp_row(std::string_view method, std::string_view path) {
  if (method == "GET" && (path == "/api/mcp/key" || path == "/api/mcp/key?auto_create=false")) return true;
  if (method == "POST" && path == "/api/mcp/key/rotate") return true;
  return method == "PATCH" && path == "/api/mcp/permissions";
}

constexpr std::string_view kUploadPath = "/api/kb/upload-text";
// 67,108,864 bytes, set on each request built here, whichever family its path belongs to.
constexpr std::size_t kMeetingsAnswerLimit = 64 * 1024 * 1024;

// The query is cut off before the comparison, so "/turns/page?x=1" of the bound meeting passes.
// The id must match letter for letter, and with no bound meeting nothing may be read.
bool overlay_read(std::string_view method, std::string_view path, const std::optional<std::string>& current) {
  if (method != "GET" || !current) return false;
  const auto bare = path.substr(0, path.find('?'));
  const std::string base = "/api/meetings/" + *current;
  static constexpr std::array<std::string_view, 4> kReads = {"/transcript", "/transcript/page", "/turns", "/turns/page"};
  return std::any_of(kReads.begin(), kReads.end(), [&](std::string_view read) { return bare == base + std::string(read); });
}

}  // namespace

Status check_proxy_path(std::string_view path) {
  const auto refuse = [&] { return Status(err(std::string(kPathRefused) + std::string(path))); };
  // Tested on the whole text, so two dots inside a query value are refused as well.
  if (path.find("..") != std::string_view::npos) return refuse();
  const auto lowered = ascii_lower(path);
  if (lowered.find("%2e") != std::string::npos) return refuse();
  // Encoded separators and characters a backend or proxy may decode or cut
  // at, in the path itself; the query keeps its own encoding.
  const std::string_view bare = std::string_view(lowered).substr(0, lowered.find('?'));
  // The percent sign itself is on the list because of double decoding: "%252e" passes the dot test
  // above, yet decodes once to "%2e" and a second time to a dot.
  for (std::string_view encoded : {"%2f", "%5c", "%25"})
    if (bare.find(encoded) != std::string_view::npos) return refuse();
  for (char ch : bare) {
    // Without the cast, a platform with signed char would see bytes above 0x7F as negative, below
    // 0x20, and refuse every path holding UTF-8 text.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '#' || c == ' ' || c < 0x20 || c == 0x7F) return refuse();
  }
  return {};
}

std::optional<AskPath> parse_ask_path(std::string_view method, std::string_view path) {
  constexpr std::string_view kPrefix = "/api/meetings/";
  if (method != "POST" || !path.starts_with(kPrefix)) return std::nullopt;
  auto rest = path.substr(kPrefix.size());
  // A canonical UUID has 36 characters. The length is tested first because the substr(36) below
  // throws on a shorter text.
  if (rest.size() < 36 || !is_canonical_uuid(rest.substr(0, 36))) return std::nullopt;
  const auto suffix = rest.substr(36);
  if (suffix == "/ask/full-context") return AskPath{std::string(rest.substr(0, 36)), true};
  if (suffix == "/ask") return AskPath{std::string(rest.substr(0, 36)), false};
  return std::nullopt;
}

// The type is tested before each get<std::string>(), which throws on a number or null. Anything
// missing or malformed gives false, not an error; meetings_api_request decides what a half-filled
// contract means.
bool is_full_v1_ask_body(const Json& body) {
  if (!body.is_object()) return false;
  auto contract = body.find("context_contract");
  auto request_id = body.find("client_request_id");
  return contract != body.end() && contract->is_string() && contract->get<std::string>() == kFullV1Contract && request_id != body.end() &&
         request_id->is_string() && is_canonical_uuid(request_id->get<std::string>());
}

Result<MeetingsRoute> route_meetings_request(std::string_view method, std::string_view path) {
  if (auto checked = check_proxy_path(path); !checked) return err(checked.error());
  const auto method_refused = [&] { return Result<MeetingsRoute>(err(fmt::format("method {} not allowed for {}", method, path))); };
  // The method rows come before the family test, so a wrong method on a known path is answered
  // with the method text and not with the list of families.
  if (in_territory(path, "/api/account") && !account_row(method, path)) return method_refused();
  if (in_territory(path, "/api/mcp") && !mcp_row(method, path)) return method_refused();
  if (path == kUploadPath && method != "POST") return method_refused();

  MeetingsRoute route;
  route.meetings_family = in_prefix_family(path, "/api/meetings");
  const bool profiles = in_prefix_family(path, "/api/profiles");
  const bool account = in_territory(path, "/api/account");
  const bool mcp = in_territory(path, "/api/mcp");
  const bool upload = path == kUploadPath;
  if (!route.meetings_family && !profiles && !is_legal_path(path) && !account && !mcp && !upload)
    return err(std::string(kNoFamily) + std::string(path));

  route.open_to_every_window = profiles || upload;
  route.deletes_account = method == "DELETE" && path == "/api/account";
  // The family test keeps a path such as "/api/profiles/x/resume" from waiting on the journals.
  route.waits_for_capture_drain = method == "POST" && (path == "/api/meetings" || (route.meetings_family && path.ends_with("/resume")));
  route.ask = parse_ask_path(method, path);
  return route;
}

Status check_meetings_window(const MeetingsRoute& route, std::string_view method, std::string_view path, std::string_view window_label,
                             const std::optional<std::string>& current_meeting_id) {
  if (route.open_to_every_window || window_label == "home") return {};
  if (window_label == "main" && route.meetings_family && overlay_read(method, path, current_meeting_id)) return {};
  return err(std::string(kMeetingsProxyUnauthorized));
}

std::optional<net::HttpMethod> sendable_method(std::string_view method) {
  if (method == "GET") return net::HttpMethod::Get;
  if (method == "POST") return net::HttpMethod::Post;
  if (method == "PATCH") return net::HttpMethod::Patch;
  if (method == "DELETE") return net::HttpMethod::Delete;
  return std::nullopt;
}

net::HttpRequest& meetings_api_timeout(net::HttpRequest& request, std::string_view path, bool full_v1) {
  if (full_v1) return request.with_timeout(std::chrono::seconds(660));
  if (path.ends_with("/regenerate-summary")) return request.with_timeout(std::chrono::seconds(135));
  return request;
}

bool meetings_path_takes_app_secret(std::string_view path) { return path.starts_with("/api/mcp/") || path == kUploadPath; }

net::HttpRequest build_meetings_backend_request(net::HttpMethod method, const std::string& base_url, const std::string& path, bool full_v1,
                                           const std::string& access_token, const std::string& client_session_id, const Json& body) {
  std::string target = path;
  // A path already ending in "/ask/full-context" does not end in "/ask", so the suffix is never
  // added twice.
  if (full_v1 && target.ends_with("/ask")) target += "/full-context";
  auto request = net::http_request(method, backend_url(base_url, target));
  request.with_bearer_auth(access_token).with_header_value("X-Client-Session", client_session_id);
  apply_client_headers(request);
  if (meetings_path_takes_app_secret(path)) {
    // With no secret configured the request still goes out, just without this header.
    if (auto secret = app_secret()) request.with_sensitive_header("X-App-Secret", *secret);
  }
  // Null means no body at all; an empty object is not null and is still set as JSON.
  if (!body.is_null()) request.set_json_request_body(body);
  meetings_api_timeout(request, path, full_v1);
  // A long meeting's whole transcript or chat comes back in one answer.
  request.with_body_limit(kMeetingsAnswerLimit);
  return request;
}

// The parameters are taken by value so that they live in the coroutine's frame: method, path and
// body are still read after several suspensions.
shell::Task<records::JsonResult> meetings_api_request(records::CommandContext ctx, std::string method, std::string path, Json body) {
  auto& app = *ctx.app;
  auto routed = route_meetings_request(method, path);
  if (!routed) co_return err(routed.error());
  const MeetingsRoute route = routed.value();

  std::optional<std::string> current;
  // Only the overlay's rule needs the bound meeting, so the state is locked for that window alone.
  // The id is copied out within one statement, and no lock is held across a later co_await.
  if (!route.open_to_every_window && ctx.window_label == "main") {
    if (auto state = app.try_state<records::AppState>()) current = state->lock()->current_meeting_id;
  }
  if (auto allowed = check_meetings_window(route, method, path, ctx.window_label, current); !allowed) co_return err(allowed.error());

  // Runs ahead of the token and the send, so a failed drain leaves nothing created or resumed on
  // the backend.
  if (route.waits_for_capture_drain) {
    // The drain's own error stays here: the page gets one fixed text.
    auto drained = co_await drain_earlier_journals(ctx.app);
    if (!drained) co_return err(std::string(kDrainFailedText));
  }

  std::string access_token;
  std::optional<std::string> deleted_owner;
  // Token and owner id come from one snapshot, so the journals wiped later belong to the session
  // whose token deleted the account.
  if (route.deletes_account) {
    auto session = co_await recovery_session_snapshot(ctx.app);
    if (!session) co_return err(session.error());
    access_token = session->access_token;
    deleted_owner = session->owner_id;
  } else {
    auto token = co_await ensure_access_token(app);
    if (!token) co_return err(token_error_message(token.failure()));
    access_token = token.value();
  }

  std::string session_id;
  if (auto id = app.try_state<records::ClientSessionId>()) session_id = id->value;

  bool full_v1 = false;
  // A question has three ways on. A valid full-v1 body continues once the versions are fetched. A
  // body naming the contract without a canonical id, or a full-context path without a full-v1
  // body, stops here. A plain "/ask" with neither continues as an ordinary question.
  if (route.ask) {
    full_v1 = is_full_v1_ask_body(body);
    const auto contract = body.is_object() ? body.find("context_contract") : body.end();
    const bool asks_contract = body.is_object() && contract != body.end() && contract->is_string() && contract->get<std::string>() == kFullV1Contract;
    if (full_v1) {
      auto http = auth_runtime(app)->deps.http;
      // Only success matters: the fetched versions are not used further, but a failure ends the
      // call before the question is sent.
      auto versions = co_await fetch_coach_context_versions(http, access_token, session_id);
      if (!versions) co_return err(versions.error());
    } else if (asks_contract || route.ask->full_context_suffix) {
      co_return err("coach_context_not_started");
    }
  }

  // Meetings, profiles and legal paths have no method rows, so "PUT" on one of them gets as far as
  // this test.
  const auto sendable = sendable_method(method);
  if (!sendable) co_return err("unsupported method: " + method);

  auto request = build_meetings_backend_request(*sendable, backend_base_url(), path, full_v1, access_token, session_id, body);
  auto http = auth_runtime(app)->deps.http;
  auto sent = co_await http->send(std::move(request));
  if (!sent) co_return err(network_failure(sent.failure()));
  const auto& response = sent.value();
  if (!response.success()) co_return err(http_status_failure(response));

  // Set only for an account deletion and reached only after a successful answer, so a refused
  // deletion leaves the local journals alone. If the wipe fails, the account is already gone,
  // which is why the page gets a text of its own.
  if (deleted_owner) {
    std::string owner = *deleted_owner;
    auto cleared = co_await wipe_account_journals(ctx.app, std::move(owner));
    if (!cleared) co_return err(std::string(kLocalDataNotClearedText));
  }

  auto answer = read_json_answer(response);
  if (!answer) co_return err(answer.error());
  // The receipt is checked against the raw response text, for each answer that is not null and not
  // just for questions; full_v1 is false on the other routes.
  if (!answer->is_null() && !check_ask_receipt(response.body, full_v1)) co_return err("coach_service_unavailable");
  co_return std::move(answer.value());
}

}  // namespace briva::account
