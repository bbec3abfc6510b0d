#pragma once
// The global-hotkey facility as a test double: an in-process registry with
// hotkeys another program holds, injectable register and unregister
// failures, and presses the tests make. The program uses it only under the
// test control surface.
#include <map>
#include <mutex>
#include <set>

#include "platform/global_hotkeys.hpp"
#include "platform/shell/web_host.hpp"  // shell::Json

namespace briva::platform {

class SimulatedGlobalHotkeys final : public GlobalHotkeys {
 public:
  void set_event_sink(EventSink sink) override;
  Status register_hotkey(const Hotkey& hotkey) override;
  Status unregister_hotkey(const Hotkey& hotkey) override;

  // Another program takes (or gives back) the hotkey.
  void hold_elsewhere(const Hotkey& hotkey, bool held);
  // Registering (unregistering) the hotkey fails with this text until
  // cleared with nullopt.
  void fail_register(const Hotkey& hotkey, std::optional<std::string> error);
  void fail_unregister(const Hotkey& hotkey, std::optional<std::string> error);

  // Delivers a press or release the way the desktop would: only for a
  // hotkey this facility holds. False when it holds none such.
  bool deliver(std::uint32_t id, HotkeyState state);

  bool registered(const Hotkey& hotkey) const;
  std::uint64_t register_calls() const;
  std::uint64_t unregister_calls() const;
  // {"registered", "held_elsewhere", "register_failures", "unregister_failures"}
  // with hotkeys in their text form, and the call counts.
  shell::Json snapshot() const;

 private:
  mutable std::mutex mutex_;
  EventSink sink_;
  std::set<std::uint32_t> registered_;
  std::set<std::uint32_t> held_elsewhere_;
  std::map<std::uint32_t, std::string> register_failures_;
  std::map<std::uint32_t, std::string> unregister_failures_;
  std::uint64_t register_calls_ = 0;
  std::uint64_t unregister_calls_ = 0;
};

}  // namespace briva::platform
