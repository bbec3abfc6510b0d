#include "meeting/bind_test_action.hpp"

#include <memory>
#include <string>

#include "records/app_state.hpp"

namespace briva::meeting {

void register_bind_meeting_test_action(shell::App& app) {
  std::weak_ptr<shell::App> weak = app.weak_from_this();
  (void)app.add_test_action("bind-meeting", [weak](const shell::Json& body) -> Result<shell::Json> {
    auto strong = weak.lock();
    auto state = strong ? strong->try_state<records::AppState>() : nullptr;
    if (!state) return err("the application is gone");
    if (!body.contains("meetingId") || !body["meetingId"].is_string()) return err("meetingId must be a text");
    std::shared_ptr<Notifier> bind_notifier;
    {
      auto inner = state->lock();
      inner->current_meeting_id = body["meetingId"].get<std::string>();
      inner->pending_start = false;
      bind_notifier = inner->bind_notifier;
    }
    bind_notifier->notify_waiters();
    return shell::Json{{"ok", true}};
  });
}

}  // namespace briva::meeting
