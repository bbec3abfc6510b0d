#pragma once
// Window and protection jobs handed to the main thread; the caller blocks on
// the reply.
#include "base/result.hpp"
#include "platform/shell/app.hpp"

namespace briva::app {

// Applies the current stealth mode to the protected windows on the main
// thread; "protection UI worker disconnected" when the job was dropped.
Status post_protection_update(shell::App& app);

}  // namespace briva::app
