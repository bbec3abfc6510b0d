#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "net/http_client.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"

namespace briva::account {

// Opens a pooled connection to the identity server early: GET
// oidc_base + "/userinfo" without any header, at most 10 s. Logs its outcome
// at DEBUG and never fails anything else. Started once at start-up as a task
// of the shared runtime.
void prewarm_auth(shell::App& app);
shell::Task<void> prewarm_auth_task(std::shared_ptr<net::HttpClient> http, std::string oidc_base, std::chrono::milliseconds limit);

}  // namespace briva::account
