/*
 * Serves the page commands behind the "plugin:event|" prefix and carries events to the pages that
 * listen for them. handle_event_plugin strips the prefix, and run_event_command reads the
 * arguments through PluginArgs before it touches the app's listener registry. An emit ends in
 * deliver_event, which asks the registry for one unfinished frame per matching listener and hands
 * each to the web host together with a single shared payload text. The registry's mutex guards its
 * map and id counter and is released again before the web host is called.
 */
#include "platform/shell/event_plugin.hpp"

#include <algorithm>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "logging/log.hpp"

namespace briva::shell {

namespace {

constexpr std::string_view kEventPluginTarget = "briva_assistant_lib::shell::event";
constexpr std::string_view kPluginPrefix = "plugin:event|";

// Any on either side matches, and this has to be settled first: an Any target made by any() has an
// empty label, so comparing labels alone would keep a listener for "home" from hearing an event
// sent to all windows. Past that line both sides are AnyLabel.
bool hears(const EventTarget& listener, const EventTarget& sent_to) {
  if (listener.kind == EventTarget::Kind::Any || sent_to.kind == EventTarget::Kind::Any) return true;
  return listener.label == sent_to.label;
}

// Argument reading with the same wording as the named commands.
class PluginArgs {
 public:
  // Keeps a view and a reference, no copies, so the command text and the request must outlive this
  // object.
  PluginArgs(std::string_view command, const InvokeRequest& request) : command_(command), request_(request) {}

  // The command named in the text is the short one, "listen" and not "plugin:event|listen",
  // because the prefix was cut off before.
  Error invalid(std::string_view key, std::string_view reason) const {
    return err(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
  }

  // Has three outcomes: an error when the payload cannot hold named arguments, a null pointer when
  // the key is absent, and otherwise a pointer into the request's own payload. A key whose value
  // is JSON null gives a non-null pointer, so callers that care must test for both.
  Result<const Json*> find(std::string_view key) const {
    if (request_.bytes_payload)
      return invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key));
    if (!request_.payload.is_object()) return invalid(key, "the arguments must be a JSON object");
    auto it = request_.payload.find(key);
    if (it == request_.payload.end()) return static_cast<const Json*>(nullptr);
    return &*it;
  }

  Result<std::string> event_name(std::string_view key = "event") const {
    auto found = find(key);
    if (!found) return Error{found.error()};
    if (*found == nullptr) return invalid(key, fmt::format("command {} missing required key {}", command_, key));
    if (!(*found)->is_string()) return invalid(key, "expected a string");
    auto name = (*found)->get<std::string>();
    if (!valid_event_name(name))
      return invalid(key, "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return name;
  }

  Result<std::uint32_t> u32(std::string_view key) const {
    auto found = find(key);
    if (!found) return Error{found.error()};
    if (*found == nullptr) return invalid(key, fmt::format("command {} missing required key {}", command_, key));
    const Json& value = **found;
    // A Json number may be stored as signed or unsigned, so each form gets its own range test.
    // 4294967295 passes; 4294967296, -1 and 7.0 are refused here, before the narrowing get below
    // could change their value.
    const bool in_range = value.is_number_unsigned()
                              ? value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                              : value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
                                    value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (!in_range) return invalid(key, "expected an unsigned 32-bit integer");
    return value.get<std::uint32_t>();
  }

  // A missing or null target means any window.
  Result<EventTarget> target(std::string_view key = "target") const {
    auto found = find(key);
    if (!found) return Error{found.error()};
    if (*found == nullptr || (*found)->is_null()) return EventTarget::any();
    auto parsed = parse_event_target(**found);
    // Wraps the parser's text so that the answer also names the key and the command.
    if (!parsed) return invalid(key, parsed.error());
    return parsed;
  }

  // An absent payload and a null one stay distinct: the first gives an empty optional and the
  // frame has no "payload" member, the second gives a Json null and the frame says "payload":null.
  Result<std::optional<Json>> payload() const {
    auto found = find("payload");
    if (!found) return Error{found.error()};
    if (*found == nullptr) return std::optional<Json>{};
    return std::optional<Json>(**found);
  }

 private:
  std::string_view command_;
  const InvokeRequest& request_;
};

// Each branch reads and checks its arguments before it changes the registry or sends, so a refused
// argument leaves nothing half done. The first bad argument decides the error text.
Result<Json> run_event_command(App& app, std::string_view command, const InvokeRequest& request) {
  PluginArgs args(command, request);
  if (command == "listen") {
    auto event = args.event_name();
    if (!event) return Error{event.error()};
    auto target = args.target();
    if (!target) return Error{target.error()};
    auto handler = args.u32("handler");
    if (!handler) return Error{handler.error()};
    // The listener is filed under the window the request came from; the target argument only
    // filters which events it hears.
    auto id = event_listeners(app).listen(request.window_label, std::move(*event), std::move(*target), *handler);
    if (!id) return Error{id.error()};
    return Json(*id);
  }
  if (command == "unlisten") {
    auto event = args.event_name();
    if (!event) return Error{event.error()};
    auto id = args.u32("eventId");
    if (!id) return Error{id.error()};
    // Answers null whether or not a listener was removed, and looks only among those of the
    // calling window.
    event_listeners(app).unlisten(request.window_label, *event, *id);
    return Json(nullptr);
  }
  if (command == "emit" || command == "emit_to") {
    EventTarget to = EventTarget::any();
    if (command == "emit_to") {
      // target() reads a missing key as Any, which would turn an emit_to without a target into an
      // emit to every window, so the key's presence is checked first.
      auto found = args.find("target");
      if (!found) return Error{found.error()};
      if (*found == nullptr) return args.invalid("target", fmt::format("command {} missing required key target", command));
      auto target = args.target();
      if (!target) return Error{target.error()};
      to = std::move(*target);
    }
    auto event = args.event_name();
    if (!event) return Error{event.error()};
    auto payload = args.payload();
    if (!payload) return Error{payload.error()};
    deliver_event(app, to, *event, *payload);
    return Json(nullptr);
  }
  return err(fmt::format("Command {} not found", request.command));
}

}  // namespace

// The plain text "home" and {"kind":"AnyLabel","label":"home"} give equal targets, and an empty
// label is refused in both forms. Members the kind does not use, such as a label beside "Any", are
// ignored.
Result<EventTarget> parse_event_target(const Json& value) {
  if (value.is_string()) {
    auto label = value.get<std::string>();
    if (label.empty()) return err("a window label must not be empty");
    return EventTarget::any_label(std::move(label));
  }
  if (!value.is_object()) return err("expected a target record {kind, label?} or a window label");
  auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return err("the target needs a kind");
  if (*kind == "Any") return EventTarget::any();
  if (*kind == "AnyLabel") {
    auto label = value.find("label");
    if (label == value.end() || !label->is_string() || label->get_ref<const std::string&>().empty())
      return err("a target of kind AnyLabel needs a label");
    return EventTarget::any_label(label->get<std::string>());
  }
  // dump keeps the JSON quotes around the kind, so the text shows exactly what was sent.
  return err(fmt::format("unknown target kind {}", kind->dump()));
}

// Writes the record form that parse_event_target reads back to an equal target, provided an
// AnyLabel target has a non-empty label.
Json event_target_json(const EventTarget& target) {
  if (target.kind == EventTarget::Kind::Any) return Json{{"kind", "Any"}};
  return Json{{"kind", "AnyLabel"}, {"label", target.label}};
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // Spelled-out ASCII ranges keep the answer independent of the locale. "user:joined/1" passes,
  // while "a b" and any name with a non-ASCII byte fail.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' ||
           c == '_';
  });
}

// ---- registry

Result<std::uint32_t> EventListeners::listen(const std::string& label, std::string event, EventTarget target,
                                             std::uint32_t handler) {
  std::lock_guard lock(mutex_);
  auto& listeners = by_window_[label];
  // Tested before an id is taken, so a refused call uses none up. With 255 listeners one more is
  // accepted, with 256 it is refused.
  if (listeners.size() >= kMaxPerWindow) return err("too many event listeners for this window");
  const std::uint32_t id = next_id_++;
  // After 4294967295 the counter wraps to 0 and is moved on to 1, so 0 is never given out as an
  // id. One counter serves all windows.
  if (next_id_ == 0) next_id_ = 1;
  listeners.push_back(Listener{id, std::move(event), std::move(target), handler});
  return id;
}

void EventListeners::unlisten(const std::string& label, std::string_view event, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto window = by_window_.find(label);
  if (window == by_window_.end()) return;
  // Both id and event must match, so an id sent with the wrong event name removes nothing.
  std::erase_if(window->second, [&](const Listener& l) { return l.id == id && l.event == event; });
  if (window->second.empty()) by_window_.erase(window);
}

// The id counter runs on, so a late unlisten with an old id does not hit a listener registered
// afterwards, short of the counter wrapping.
void EventListeners::forget_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  by_window_.erase(label);
}

// Copies labels and texts out under the lock so the caller can send without holding it. The result
// is ordered by window label, then by registration within a window.
std::vector<EventListeners::Delivery> EventListeners::deliveries(const EventTarget& to, std::string_view event) const {
  std::vector<Delivery> out;
  std::lock_guard lock(mutex_);
  for (const auto& [label, listeners] : by_window_) {
    for (const auto& listener : listeners) {
      if (listener.event != event || !hears(listener.target, to)) continue;
      // Going through Json escapes the event name. The object is never empty, so once its brace is
      // cut the text ends after a complete member, and either ,"payload":1} or a lone } can
      // follow.
      const Json head = {{"kind", "event"}, {"handler", listener.handler}, {"event", listener.event}, {"id", listener.id}};
      std::string text = head.dump();
      text.pop_back();  // the closing brace comes after the payload
      out.push_back(Delivery{label, std::move(text)});
    }
  }
  return out;
}

std::size_t EventListeners::count(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto window = by_window_.find(label);
  return window == by_window_.end() ? 0 : window->second.size();
}

// The returned reference stays usable after the local pointer is gone because the app's managed
// state holds the registry.
EventListeners& event_listeners(App& app) {
  if (auto existing = app.try_state<EventListeners>()) return *existing;
  // First registration wins, so racing callers end up with the same registry.
  (void)app.manage(std::make_shared<EventListeners>());
  return *app.try_state<EventListeners>();
}

void deliver_event(App& app, const EventTarget& to, std::string_view event, const std::optional<Json>& payload) {
  auto deliveries = event_listeners(app).deliveries(to, event);
  const auto& host = app.services().web_host;
  // Leaves before the payload is written out, so an event nobody hears costs no serialization.
  if (!host || deliveries.empty()) return;
  // Invalid UTF-8 in a payload must not make the event unsendable.
  auto body = std::make_shared<const std::string>(
      payload ? ",\"payload\":" + payload->dump(-1, ' ', false, Json::error_handler_t::replace) : std::string());
  for (auto& delivery : deliveries) host->send_shared(delivery.label, SharedText{std::move(delivery.head), body, "}"});
}

// Replies exactly once on each path. The request is taken by value, which keeps the text behind
// the command view alive until the reply.
void handle_event_plugin(App& app, InvokeRequest request, InvokeReply reply) {
  if (!request.command.starts_with(kPluginPrefix)) {
    reply(err(fmt::format("Command {} not found", request.command)));
    return;
  }
  const std::string_view command = std::string_view(request.command).substr(kPluginPrefix.size());
  auto result = run_event_command(app, command, request);
  // Logged before the reply, because the reply moves the result away.
  if (!result) log::debug(kEventPluginTarget, "event: plugin command refused", {{"command", request.command}, {"error", result.error()}});
  reply(std::move(result));
}

}  // namespace briva::shell
