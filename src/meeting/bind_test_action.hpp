#pragma once
// The test control surface's "bind-meeting" action: binds a meeting as the
// home window's bind would (`current_meeting_id` set, the pending start
// taken) and wakes the bind notifier. Body {"meetingId": text}.
#include "platform/shell/app.hpp"

namespace briva::meeting {

void register_bind_meeting_test_action(shell::App& app);

// "expire-bind-wait": the bind waits of running captures end at once, as
// when their 45 s have passed (the start is given up, the sessions see the
// transport withdrawn). Manages the BindWaitExpiry the captures wait on.
void register_expire_bind_wait_test_action(shell::App& app);

}  // namespace briva::meeting
