#pragma once
// Events between the program and its pages. A page receives an event only
// for the listeners it registered ("plugin:event|listen"); each delivery
// names the page's handler and carries the listener record
// {event, id, payload}:
//   program -> page  {"kind":"event","handler":<h>,"event":"<name>","id":<listener>,"payload":<json>}
// ("payload" is left out when the sender gave none).
//
// A listener's target decides which events it hears: {"kind":"Any"} hears
// every event, whichever window it was sent to; {"kind":"AnyLabel","label":L}
// hears events sent to all windows and those sent to window L.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/web_host.hpp"

namespace briva::shell {

struct EventTarget {
  enum class Kind { Any, AnyLabel };
  Kind kind = Kind::Any;
  std::string label;  // for AnyLabel

  static EventTarget any() { return {}; }
  static EventTarget any_label(std::string label) { return {Kind::AnyLabel, std::move(label)}; }
  bool operator==(const EventTarget&) const = default;
};

// {"kind":"Any"}, {"kind":"AnyLabel","label":"home"}, or a plain window label.
Result<EventTarget> parse_event_target(const Json& value);
Json event_target_json(const EventTarget& target);

// Names as the pages use them: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

// The page listeners of every window. Thread-safe; kept as managed state
// (see event_listeners below).
class EventListeners {
 public:
  // The pages register a few dozen listeners; beyond this a page is leaking
  // them (or flooding), and further ones are refused.
  static constexpr std::size_t kMaxPerWindow = 256;

  // One listener that hears an event: the window whose page gets it and the
  // frame's text before the payload.
  struct Delivery {
    std::string label;
    std::string head;  // {"kind":"event","handler":h,"event":"<name>","id":listener
  };

  Result<std::uint32_t> listen(const std::string& label, std::string event, EventTarget target, std::uint32_t handler);
  // Unknown ids are ignored: the page may unlisten twice, or after a reload.
  void unlisten(const std::string& label, std::string_view event, std::uint32_t id);
  // The page of the window went away; its handlers are gone with it.
  void forget_window(const std::string& label);

  // The listeners an event sent to `to` reaches.
  std::vector<Delivery> deliveries(const EventTarget& to, std::string_view event) const;
  std::size_t count(const std::string& label) const;

 private:
  struct Listener {
    std::uint32_t id;
    std::string event;
    EventTarget target;
    std::uint32_t handler;
  };
  mutable std::mutex mutex_;
  std::uint32_t next_id_ = 1;
  std::map<std::string, std::vector<Listener>, std::less<>> by_window_;
};

// The listener registry of the app, registered as managed state on first use.
EventListeners& event_listeners(App& app);

// Sends an event to the pages whose listeners hear it; never waits. The
// payload is written out once and its bytes shared by every frame.
void deliver_event(App& app, const EventTarget& to, std::string_view event, const std::optional<Json>& payload);

// "plugin:event|listen"   {event, target, handler}  -> listener id
// "plugin:event|unlisten" {event, eventId}          -> null
// "plugin:event|emit"     {event, payload?}         -> null (every window)
// "plugin:event|emit_to"  {target, event, payload?} -> null
// The caller has already checked the window's capability.
void handle_event_plugin(App& app, InvokeRequest request, InvokeReply reply);

}  // namespace briva::shell
