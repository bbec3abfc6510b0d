#pragma once
// The window model's part of the test control surface: what /state shows of
// the desk (monitors, z-order, focus history, the activation block) and the
// requests that change it (monitors, activation block failures, window
// actions a user would take).
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/shell/web_host.hpp"

namespace briva::shell {

class App;

// Extra keys for the /state snapshot.
Json window_model_state(const App& app);

// Answers POST /monitors, /activation-guard, /window and /screen; nullopt
// for any other request.
//   /monitors          {"monitors": [monitor…], "primary": index | null} and/or
//                      {"fail_enumeration": text | null}
//   /activation-guard  {"fail_install": text | null, "fail_removal": text | null}
//   /window            {"label", "action": show | hide | minimize | unminimize | maximize | unmaximize | theme,
//                       "theme": "dark" | "light"}, or {"label", "fault": {"op": WindowOp name,
//                       "error": text | null, "times": n (default 1, < 0 every call, 0 clears)}}
//   /screen            {"source": "simulated" | "native", "fail_capture": text | null}
std::optional<Result<Json>> window_test_control(App& app, const std::string& method, const std::string& path, const Json& body);

}  // namespace briva::shell
