#pragma once
// The coach's command body and the product's services behind it.
#include <string>

#include "coach/coach_request.hpp"
#include "records/command_context.hpp"

namespace briva::coach {

// The shared HTTP client, the configured backend, the signed-in user's
// token, the steady clock and the product's time limits.
CoachServices coach_services(shell::App& app);

// The arguments as the command table extracted them (camelCase keys, each
// already of its kind; an absent optional is null).
CoachStreamArgs read_coach_stream_args(const shell::Json& values);

// `coach_stream`: the answer goes over the page channel `channel_reference`.
shell::Task<records::JsonResult> coach_stream(records::CommandContext ctx, shell::Json values, std::string channel_reference);

}  // namespace briva::coach
