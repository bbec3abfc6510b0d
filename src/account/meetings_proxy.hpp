#pragma once
// The meetings API proxy: the one way the pages reach the backend's REST
// API for meetings, profiles, legal consents, account sessions, MCP keys and
// knowledge-base text uploads. It refuses path tricks, holds every path to a
// fixed list with per-family method and window rules, waits for the local
// recovery journals before a meeting is created or resumed, enforces the
// full-context contract of questions over a meeting and gives long requests
// their own time limits.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/http_request.hpp"
#include "platform/shell/app.hpp"

namespace briva::account {

inline constexpr std::string_view kDrainFailedText =
    "Не удалось закончить сохранение предыдущей встречи. Проверьте подключение и повторите запуск.";
inline constexpr std::string_view kLocalDataNotClearedText = "Аккаунт удалён, но не удалось очистить локальные данные встреч.";

// "path traversal not allowed: {path}" for "..", any encoded dot, and (in
// the part before "?") encoded slashes, backslashes and percent signs, a
// raw backslash, "#", spaces and ASCII control characters.
Status check_proxy_path(std::string_view path);

// A question over one meeting: POST "/api/meetings/{uuid}/ask" or
// ".../ask/full-context".
struct AskPath {
  std::string meeting_id;
  bool full_context_suffix = false;
};
std::optional<AskPath> parse_ask_path(std::string_view method, std::string_view path);

// The body asks for the full-v1 contract with a canonical client request id.
bool is_full_v1_ask_body(const shell::Json& body);

// What the allow-list learnt about a request (traversal and family steps).
struct MeetingsRoute {
  bool open_to_every_window = false;  // profiles and the knowledge-base text upload
  bool meetings_family = false;
  bool deletes_account = false;       // DELETE "/api/account"
  bool waits_for_capture_drain = false;
  std::optional<AskPath> ask;
};
Result<MeetingsRoute> route_meetings_request(std::string_view method, std::string_view path);

// The window rule: every window for profiles and the upload, the home
// window for everything, the overlay `main` only for GET reads of the bound
// meeting's transcript and turns. "unauthorized: home window only".
Status check_meetings_window(const MeetingsRoute& route, std::string_view method, std::string_view path, std::string_view window_label,
                             const std::optional<std::string>& current_meeting_id);

// GET, POST, PATCH and DELETE only, compared exactly.
std::optional<net::HttpMethod> sendable_method(std::string_view method);

// 660 s for a full-v1 question, 135 s for a path ending with
// "/regenerate-summary", otherwise the client's own limit.
net::HttpRequest& meetings_api_timeout(net::HttpRequest& request, std::string_view path, bool full_v1);

// The application secret goes only to "/api/mcp/*" and the text upload.
bool meetings_path_takes_app_secret(std::string_view path);

// The backend request of a call that passed every check: URL (with the
// full-v1 rewrite), headers in order, body and time-out.
net::HttpRequest build_meetings_backend_request(net::HttpMethod method, const std::string& base_url, const std::string& path, bool full_v1,
                                           const std::string& access_token, const std::string& client_session_id,
                                           const shell::Json& body);

}  // namespace briva::account
