#pragma once
#include "platform/shell/app.hpp"

namespace briva::account {

// Opens a connection to the identity server early (10 s limit); logs its
// outcome and never fails anything else.
void prewarm_auth(shell::App& app);

}  // namespace briva::account
