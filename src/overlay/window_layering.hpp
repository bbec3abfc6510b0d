#pragma once
// The z-order of the two main windows: the home window an ordinary window,
// the overlay above every ordinary window. Only the layer changes: no move,
// no resize, no activation. Runs on the calling thread.
#include "base/result.hpp"
#include "platform/shell/app.hpp"

namespace briva::overlay {

// Walks "home" (not topmost), then "main" (topmost); a missing window is
// skipped, a failing row does not stop the next. The first error, if any.
Status apply_native_layering(shell::App& app);

}  // namespace briva::overlay
