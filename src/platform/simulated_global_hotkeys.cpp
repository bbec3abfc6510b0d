/*
 * Keeps an in-memory table of hotkeys in place of the desktop's, keyed by the id that hotkey_id
 * computes. A registration must get past the injected failures and the conflict check before it
 * enters the registered set, and that set decides whether deliver passes an event to the sink. One
 * mutex guards the sets, failure maps, counters and sink.
 */
#include "platform/simulated_global_hotkeys.hpp"

namespace briva::platform {

namespace {

// Ids that hotkey_from_id cannot turn back into a hotkey are left out, so the list can be shorter
// than the set.
shell::Json texts(const std::set<std::uint32_t>& ids) {
  shell::Json out = shell::Json::array();
  for (auto id : ids)
    if (auto hotkey = hotkey_from_id(id)) out.push_back(hotkey_text(*hotkey));
  return out;
}

shell::Json failures(const std::map<std::uint32_t, std::string>& by_id) {
  shell::Json out = shell::Json::object();
  for (const auto& [id, error] : by_id)
    if (auto hotkey = hotkey_from_id(id)) out[hotkey_text(*hotkey)] = error;
  return out;
}

void set_or_clear(std::map<std::uint32_t, std::string>& by_id, std::uint32_t id, std::optional<std::string> error) {
  if (error) by_id[id] = std::move(*error);
  else by_id.erase(id);
}

}  // namespace

void SimulatedGlobalHotkeys::set_event_sink(EventSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

Status SimulatedGlobalHotkeys::register_hotkey(const Hotkey& hotkey) {
  const auto id = hotkey_id(hotkey);
  std::lock_guard lock(mutex_);
  ++register_calls_;
  // An injected failure wins over the conflict check, and the attempt has already been counted.
  if (auto failure = register_failures_.find(id); failure != register_failures_.end()) return err(failure->second);
  if (held_elsewhere_.contains(id) || registered_.contains(id)) return err(std::string(kHotkeyAlreadyRegistered) + hotkey_text(hotkey));
  registered_.insert(id);
  return {};
}

Status SimulatedGlobalHotkeys::unregister_hotkey(const Hotkey& hotkey) {
  const auto id = hotkey_id(hotkey);
  std::lock_guard lock(mutex_);
  ++unregister_calls_;
  // Returning before the erase leaves the hotkey registered, so deliver still passes its events
  // on.
  if (auto failure = unregister_failures_.find(id); failure != unregister_failures_.end()) return err(failure->second);
  // Erasing an absent id does nothing, so unregistering a hotkey that was not registered succeeds.
  registered_.erase(id);
  return {};
}

void SimulatedGlobalHotkeys::hold_elsewhere(const Hotkey& hotkey, bool held) {
  std::lock_guard lock(mutex_);
  if (held) held_elsewhere_.insert(hotkey_id(hotkey));
  else held_elsewhere_.erase(hotkey_id(hotkey));
}

void SimulatedGlobalHotkeys::fail_register(const Hotkey& hotkey, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  set_or_clear(register_failures_, hotkey_id(hotkey), std::move(error));
}

void SimulatedGlobalHotkeys::fail_unregister(const Hotkey& hotkey, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  set_or_clear(unregister_failures_, hotkey_id(hotkey), std::move(error));
}

bool SimulatedGlobalHotkeys::deliver(std::uint32_t id, HotkeyState state) {
  // The sink is copied under the lock and called after its release. A sink that calls back into
  // this object would otherwise deadlock, since std::mutex is not recursive.
  EventSink sink;
  {
    std::lock_guard lock(mutex_);
    if (!registered_.contains(id)) return false;
    sink = sink_;
  }
  // Without a sink the event is dropped, yet the result is true because the hotkey is registered.
  if (sink) sink(id, state);
  return true;
}

bool SimulatedGlobalHotkeys::registered(const Hotkey& hotkey) const {
  std::lock_guard lock(mutex_);
  return registered_.contains(hotkey_id(hotkey));
}

std::uint64_t SimulatedGlobalHotkeys::register_calls() const {
  std::lock_guard lock(mutex_);
  return register_calls_;
}

std::uint64_t SimulatedGlobalHotkeys::unregister_calls() const {
  std::lock_guard lock(mutex_);
  return unregister_calls_;
}

shell::Json SimulatedGlobalHotkeys::snapshot() const {
  std::lock_guard lock(mutex_);
  return shell::Json{{"registered", texts(registered_)},
                     {"held_elsewhere", texts(held_elsewhere_)},
                     {"register_failures", failures(register_failures_)},
                     {"unregister_failures", failures(unregister_failures_)},
                     {"register_calls", register_calls_},
                     {"unregister_calls", unregister_calls_}};
}

}  // namespace briva::platform
