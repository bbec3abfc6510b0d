#pragma once
// Command bodies of the account subsystem: the signed-in session, browser
// sign-in and sign-out, and the diagnostics of the backend connection.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "account/auth_runtime.hpp"
#include "account/session_shell_hooks.hpp"
#include "platform/shell/async.hpp"
#include "records/command_context.hpp"

namespace briva::account {

// Home window only. The signed-in user (AuthUser JSON) or null. Answers
// from the claims cache or the stored ID token without waiting for the
// network and then checks the tokens in the background; otherwise checks
// them first. An invalid session is erased; a transient failure keeps it.
shell::Task<records::JsonResult> auth_session(records::CommandContext ctx);

// The client session id of this process, as text.
shell::Task<records::JsonResult> get_session_id(records::CommandContext ctx);

// {app_secret_present, app_secret_source, backend_url, backend_url_source};
// never the secret itself.
shell::Task<records::JsonResult> get_diagnostics(records::CommandContext ctx);

// GET <backend>/health with a 10 s limit and no header of the program's
// own: {body, elapsed_ms, error, ok, stage, status, url} (members present
// as the stage allows, in this order). Never an error.
shell::Task<records::JsonResult> test_backend(records::CommandContext ctx);
shell::Task<shell::Json> test_backend_at(std::shared_ptr<net::HttpClient> http, std::string base_url, std::chrono::milliseconds limit);

// Home window only. Signs in through the browser (the web site's sign-in
// page) and replies the signed-in AuthUser. Empties the fresh
// re-authentication first.
shell::Task<records::JsonResult> keycloak_login(records::CommandContext ctx, std::optional<std::string> ui_locale, SessionShellHooks hooks);

// Home window only (a refused caller changes nothing). A fresh login at the
// realm that must land in the account already signed in; on success fills
// the fresh re-authentication and replies the AuthUser. For another account
// the session stored before the new one is put back: "Подтвердите вход в
// тот же аккаунт.".
shell::Task<records::JsonResult> keycloak_reauthenticate(records::CommandContext ctx, std::optional<std::string> ui_locale,
                                                          SessionShellHooks hooks);

// Home window only. Stops any meeting, hides the overlay, revokes the
// session at the realm (best effort, 3 s) and erases the stored session.
// Replies null. Fails, keeping the session, when a running capture does not
// stop within 35 s.
shell::Task<records::JsonResult> keycloak_logout(records::CommandContext ctx, SessionShellHooks hooks);

// The get_diagnostics reply for the current environment.
shell::Json diagnostics_json();

// Home window only. The stored activation state of (event, sub) as its name,
// or null. A damaged store file reads as empty.
shell::Task<records::JsonResult> get_analytics_activation_state(records::CommandContext ctx, std::string event,
                                                                  std::string sub);

// Home window only. Raises (event, sub) to `state` in the activation store;
// a state that is not higher changes nothing. Replies null.
shell::Task<records::JsonResult> set_analytics_activation_state(records::CommandContext ctx, std::string event,
                                                                  std::string sub, std::string state);

// The meetings API proxy. Forwards an allow-listed method and path of the
// meetings, profiles, legal, account-session, MCP and text-upload families
// with the user's credentials; `body` null means none. Replies the
// backend's JSON (null for 204 or an empty body) or an error text.
shell::Task<records::JsonResult> meetings_api_request(records::CommandContext ctx, std::string method, std::string path, shell::Json body);

// Home window only. A question over a finished meeting with 1 to 5 files
// (`files`: records {name, dataBase64, mediaType}), sent as multipart.
shell::Task<records::JsonResult> meeting_ask_with_attachments(records::CommandContext ctx, std::string meeting_id, std::string question,
                                                               std::string user_mode, bool smart, shell::Json files,
                                                               std::optional<std::string> context_contract,
                                                               std::optional<std::string> client_request_id);

// Home window only. An earlier question's attachment: its extracted text
// (the backend's JSON), or its bytes as standard base64 (at most 20 MiB).
shell::Task<records::JsonResult> meeting_attachment_text(records::CommandContext ctx, std::string meeting_id, std::string attachment_id);
shell::Task<records::JsonResult> meeting_attachment_content(records::CommandContext ctx, std::string meeting_id, std::string attachment_id);

// Home window only. The account deletion's preflight, status, start (with
// an Idempotency-Key and a re-authentication of the last 300 s) and resume.
// A completed deletion wipes the account's local meeting-recovery data
// before the answer is replied.
shell::Task<records::JsonResult> account_deletion_api_request(records::CommandContext ctx, std::string method, std::string path,
                                                               shell::Json body, std::optional<std::string> idempotency_key);

// Home window only. An allow-listed request to the account portal with
// only the bearer token; the method in any letter case.
shell::Task<records::JsonResult> sp_api_request(records::CommandContext ctx, std::string method, std::string path, shell::Json body,
                                                 std::optional<std::string> idempotency_key);

// Home window only. The profile picture: PNG, JPEG or WebP of at most
// 2 MiB, uploaded as multipart; or removed. Reply: the new profile record.
shell::Task<records::JsonResult> sp_upload_avatar(records::CommandContext ctx, std::string file_name, std::string mime,
                                                   std::string data_base64);
shell::Task<records::JsonResult> sp_delete_avatar(records::CommandContext ctx);

// Any window, no sign-in: the portal's public catalogue of one of the nine
// UI locales.
shell::Task<records::JsonResult> sp_localization_request(records::CommandContext ctx, std::string locale);

}  // namespace briva::account
