#pragma once
// Command bodies of the account subsystem: the signed-in session and the
// diagnostics of the backend connection.
#include <chrono>
#include <memory>
#include <string>

#include "account/auth_runtime.hpp"
#include "commands/command_context.hpp"
#include "platform/shell/async.hpp"

namespace briva::account {

// Home window only. The signed-in user (AuthUser JSON) or null. Answers
// from the claims cache or the stored ID token without waiting for the
// network and then checks the tokens in the background; otherwise checks
// them first. An invalid session is erased; a transient failure keeps it.
shell::Task<commands::JsonResult> auth_session(commands::CommandContext ctx);

// The client session id of this process, as text.
shell::Task<commands::JsonResult> get_session_id(commands::CommandContext ctx);

// {app_secret_present, app_secret_source, backend_url, backend_url_source};
// never the secret itself.
shell::Task<commands::JsonResult> get_diagnostics(commands::CommandContext ctx);

// GET <backend>/health with a 10 s limit and no header of the program's
// own: {body, elapsed_ms, error, ok, stage, status, url} (members present
// as the stage allows, in this order). Never an error.
shell::Task<commands::JsonResult> test_backend(commands::CommandContext ctx);
shell::Task<shell::Json> test_backend_at(std::shared_ptr<HttpClient> http, std::string base_url, std::chrono::milliseconds limit);

// The get_diagnostics reply for the current environment.
shell::Json diagnostics_json();

}  // namespace briva::account
