/*
 * Registers two test actions that wake waiters on meeting notifiers. Both handlers hold weak
 * pointers, so a registered action doesn't keep the application or the notifier alive, and each
 * reports an error once its object is gone.
 */
#include "meeting/bind_test_action.hpp"

#include <memory>
#include <string>

#include "meeting/capture_transport.hpp"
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
      // The id and the pending flag change under one lock, so no lock holder sees one without the
      // other. The notifier is copied out and signalled after the lock is released, so woken
      // waiters can take it.
      auto inner = state->lock();
      inner->current_meeting_id = body["meetingId"].get<std::string>();
      inner->pending_start = false;
      bind_notifier = inner->bind_notifier;
    }
    bind_notifier->notify_waiters();
    return shell::Json{{"ok", true}};
  });
}

void register_expire_bind_wait_test_action(shell::App& app) {
  auto expiry = std::make_shared<BindWaitExpiry>();
  std::weak_ptr<Notifier> weak = expiry->notifier;
  if (!app.add_test_action("expire-bind-wait", [weak](const shell::Json&) -> Result<shell::Json> {
        auto notifier = weak.lock();
        if (!notifier) return err("the application is gone");
        notifier->notify_waiters();
        return shell::Json{{"ok", true}};
      }))
    return;
  // The application becomes the owner of the expiry here. If the action was not registered, the
  // expiry is simply dropped on return.
  app.manage(expiry);
}

}  // namespace briva::meeting
